/*
 * Opens a TLS connection to a backend, checks its certificate against a given CA file and hands
 * that certificate back as PEM text. An https origin is first split into host and port; the fetch
 * then loads the CA file, connects a socket with a bounded wait, runs the handshake with SIGPIPE
 * held back and encodes the peer's certificate. Failures travel as text in the result's error
 * field, with the PEM left empty.
 */
#include "private_ca.h"

#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace trellik {

namespace {

// Reports the oldest queued OpenSSL error and empties the rest of the queue, so a leftover entry
// cannot be blamed for a later failure. With an empty queue the text is `what` alone.
std::string openssl_error(const char* what) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return what;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

// A connected socket, or -1 with `error` set.
int connect_with_timeout(const std::string& host, const std::string& port, int timeout_ms,
                         std::string& error) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        error = "cannot resolve " + host + ": " + gai_strerror(rc);
        return -1;
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, &freeaddrinfo);
    // Set before the loop so that it stands if every address fails; success clears it.
    error = "cannot connect to " + host + ":" + port;
    for (addrinfo* a = found; a; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        // Non-blocking only for the connect, so that poll can bound the wait. Each resolved
        // address gets the full timeout, so a host with two dead addresses can take twice as long.
        int flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        int rc = connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            // A socket also turns writable when its connect has failed, so SO_ERROR decides the
            // outcome.
            pollfd p{fd, POLLOUT, 0};
            int soerr = 0;
            socklen_t len = sizeof soerr;
            if (poll(&p, 1, timeout_ms) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) == 0 &&
                soerr == 0)
                rc = 0;
        }
        if (rc == 0) {
            // Blocking mode returns because the handshake is a single SSL_connect call with no
            // retry loop. The socket timeouts now bound each read and write: 1500 ms becomes 1 s
            // and 500000 us.
            fcntl(fd, F_SETFL, flags);
            timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            error.clear();
            return fd;
        }
        close(fd);
    }
    return -1;
}

// A backend that closes mid-handshake must not end the program: SIGPIPE is
// held back on this thread while the exchange runs, and one it raised is
// taken off again.
class HoldSigpipe {
  public:
    HoldSigpipe() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE already pending belongs to someone else and must survive the destructor.
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~HoldSigpipe() {
        sigset_t pending;
        sigpending(&pending);
        // Must come before the old mask is restored, or the pending signal would be delivered at
        // that moment. The zero timeout keeps the wait from blocking.
        if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
            timespec none{0, 0};
            sigtimedwait(&pipe_, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    HoldSigpipe(const HoldSigpipe&) = delete;
    HoldSigpipe& operator=(const HoldSigpipe&) = delete;

  private:
    sigset_t pipe_;
    sigset_t old_;
    bool was_pending_ = false;
};

}  // namespace

BackendCertificate fetch_verified_certificate(const std::string& host, const std::string& port,
                                              const std::string& ca_file, int timeout_ms) {
    BackendCertificate out;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    if (!ctx) {
        out.error = openssl_error("cannot start TLS");
        return out;
    }
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    if (SSL_CTX_load_verify_locations(ctx.get(), ca_file.c_str(), nullptr) != 1) {
        out.error = openssl_error(("cannot read the CA file " + ca_file).c_str());
        return out;
    }
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);

    HoldSigpipe hold;
    int fd = connect_with_timeout(host, port, timeout_ms, out.error);
    if (fd < 0) return out;
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), &SSL_free);
    // SSL_set_fd does not hand over the descriptor: SSL_free leaves it open, so each path from
    // here closes it itself.
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) {
        close(fd);
        out.error = openssl_error("cannot start TLS");
        return out;
    }
    SSL_set_tlsext_host_name(ssl.get(), host.c_str());
    // An IP literal is matched against the certificate's IP addresses, a name
    // against its DNS names.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    // Fails for anything but an IP literal; the error is then cleared so a later message does not
    // quote it.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
        ERR_clear_error();
        SSL_set1_host(ssl.get(), host.c_str());
    }
    if (SSL_connect(ssl.get()) != 1) {
        long verify = SSL_get_verify_result(ssl.get());
        out.error = verify != X509_V_OK ? std::string("the backend's certificate is not trusted: ") +
                                              X509_verify_cert_error_string(verify)
                                        : openssl_error("the TLS handshake with the backend failed");
        close(fd);
        return out;
    }
    std::unique_ptr<X509, decltype(&X509_free)> cert(SSL_get1_peer_certificate(ssl.get()), &X509_free);
    // Sends the close notice while the socket is still open, without waiting for the peer's.
    SSL_shutdown(ssl.get());
    close(fd);
    if (!cert || SSL_get_verify_result(ssl.get()) != X509_V_OK) {
        out.error = "the backend presented no trusted certificate";
        return out;
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1) {
        out.error = openssl_error("cannot encode the backend's certificate");
        return out;
    }
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    // The bytes belong to the BIO, so they are copied before it is freed.
    out.pem.assign(data, size_t(size));
    return out;
}

// The outputs count only when this returns true; they may be changed on false. A path, even a lone
// trailing slash, is refused.
bool https_host_port(const std::string& origin, std::string& host, std::string& port) {
    constexpr std::string_view kScheme = "https://";
    if (!origin.starts_with(kScheme)) return false;
    std::string rest = origin.substr(kScheme.size());
    if (rest.empty() || rest.find('/') != std::string::npos) return false;
    size_t colon = rest.rfind(':');
    // Tested before the plain colon case, since the address itself holds colons: "[::1]:8443" has
    // its bracket at 4, giving host "::1" and port "8443".
    if (rest.front() == '[') {  // IPv6 literal
        size_t close = rest.find(']');
        if (close == std::string::npos) return false;
        host = rest.substr(1, close - 1);
        port = close + 1 < rest.size() && rest[close + 1] == ':' ? rest.substr(close + 2) : "443";
    } else if (colon != std::string::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    } else {
        host = rest;
        port = "443";
    }
    return !host.empty() && !port.empty();
}

}  // namespace trellik
