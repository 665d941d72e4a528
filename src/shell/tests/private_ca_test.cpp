// The backend certificate check for private deployments, against a TLS
// listener on loopback with certificates made by the openssl tool.
#include "private_ca.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace trellik {
namespace {

namespace fs = std::filesystem;

// Checks the certificate fetch against real TLS handshakes. The suite setup makes three
// authorities, each with one server certificate, and a TlsListener presents such a certificate
// from its own thread. The tests pass the listener's port and a CA file to
// fetch_verified_certificate and look at the pem or error that comes back. The last test splits
// origins into host and port and needs neither files nor network.
void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A CA and a certificate for 127.0.0.1 signed by it; `days` -1 makes one
// that expired before it began.
void make_certificates(const fs::path& dir, const std::string& name, int days = 2) {
    std::string p = (dir / name).string();
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + p +
        "-ca.key -out " + p + "-ca.crt -days 2 -subj /CN=" + name + "-ca");
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + p + ".key -out " + p +
        ".csr -subj /CN=127.0.0.1");
    std::ofstream(p + ".ext") << "subjectAltName=IP:127.0.0.1\n";
    // Only this certificate takes its lifetime from days; the authority keeps its 2 days, so in
    // the expired set the server certificate alone is out of date.
    run("openssl x509 -req -in " + p + ".csr -CA " + p + "-ca.crt -CAkey " + p +
        "-ca.key -CAcreateserial -out " + p + ".crt -days " + std::to_string(days) + " -extfile " + p +
        ".ext");
}

// Accepts TLS connections on a loopback port until destroyed.
class TlsListener {
  public:
    TlsListener(const fs::path& cert, const fs::path& key) : ctx_(SSL_CTX_new(TLS_server_method())) {
        SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str());
        SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM);
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so bind() picks a free one and getsockname() below reads it back.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Unbound, listen() would take a port on every address, not loopback.
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 4) != 0)
            throw std::runtime_error("the test listener cannot listen on loopback");
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = std::to_string(ntohs(addr.sin_port));
        // Started last, because the thread uses ctx_ and fd_ without a lock; both must stay
        // unchanged until it is joined.
        thread_ = std::thread([this] {
            while (true) {
                int client = accept(fd_, nullptr, nullptr);
                // Shutting down the socket makes accept() fail, which ends the loop. A client that
                // still gets in while stopping is closed unserved.
                if (client < 0 || stopping_) {
                    if (client >= 0) close(client);
                    return;
                }
                SSL* ssl = SSL_new(ctx_);
                SSL_set_fd(ssl, client);
                // Only the handshake takes place and no data is sent. If the client refuses the
                // certificate, the accept fails and the loop goes on to the next client.
                if (SSL_accept(ssl) == 1) SSL_shutdown(ssl);
                SSL_free(ssl);
                close(client);
            }
        });
    }
    ~TlsListener() {
        // The order matters: the flag is set before shutdown() wakes the blocked accept(), and the
        // socket and context are released only after the join, when the thread can no longer use
        // them.
        stopping_ = true;
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
        SSL_CTX_free(ctx_);
    }
    const std::string& port() const { return port_; }

  private:
    SSL_CTX* ctx_;
    int fd_ = -1;
    std::string port_;
    // Atomic because the destroying thread writes it while the accepting thread reads it.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

class PrivateCa : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The listener writes to clients that hung up after refusing it.
        signal(SIGPIPE, SIG_IGN);
        dir_ = fs::temp_directory_path() / ("trellik-private-ca-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        make_certificates(dir_, "good");
        // Only the CA file of this set is used, as an authority that did not sign the good
        // certificate.
        make_certificates(dir_, "other");
        make_certificates(dir_, "expired", -1);
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }
    static fs::path file(const std::string& name) { return dir_ / name; }
    // Static because the certificates are made once and shared by the whole suite.
    static fs::path dir_;
};
fs::path PrivateCa::dir_;

TEST_F(PrivateCa, AcceptsOnlyACertificateThatVerifiesForTheHost) {
    TlsListener good(file("good.crt"), file("good.key"));
    BackendCertificate ok = fetch_verified_certificate("127.0.0.1", good.port(), file("good-ca.crt"));
    EXPECT_EQ(ok.error, "");
    // Compared byte for byte with the file openssl wrote, line ends included.
    EXPECT_EQ(ok.pem, read_file(file("good.crt")));

    TlsListener expired(file("expired.crt"), file("expired.key"));
    // Each case changes one thing in the call that succeeded above: the CA, the host, the
    // certificate served, the CA path or the port. The expired certificate comes with its own
    // authority, so its date is the only reason to refuse it. The error field is a part of the
    // expected message, not all of it.
    struct Case {
        const char* label;
        std::string host, port;
        fs::path ca;
        const char* error;
    } cases[] = {
        {"another authority", "127.0.0.1", good.port(), file("other-ca.crt"), "not trusted"},
        {"a name the certificate does not hold", "localhost", good.port(), file("good-ca.crt"),
         "not trusted"},
        {"an expired certificate", "127.0.0.1", expired.port(), file("expired-ca.crt"), "expired"},
        {"a missing CA file", "127.0.0.1", good.port(), file("missing.crt"), "cannot read the CA file"},
        {"nothing listening", "127.0.0.1", "1", file("good-ca.crt"), "cannot connect"},
    };
    for (const Case& c : cases) {
        BackendCertificate refused = fetch_verified_certificate(c.host, c.port, c.ca.string(), 2000);
        // A refusal must not hand out the certificate, even when the server did present one.
        EXPECT_EQ(refused.pem, "") << c.label;
        EXPECT_NE(refused.error.find(c.error), std::string::npos) << c.label << ": " << refused.error;
    }
}

TEST(HttpsHostPort, SplitsOnlyHttpsOrigins) {
    struct Case {
        const char* origin;
        bool ok;
        const char* host;
        const char* port;
    } cases[] = {
        {"https://yard.example", true, "yard.example", "443"},
        {"https://yard.example:8443", true, "yard.example", "8443"},
        {"https://[::1]:9000", true, "::1", "9000"},
        {"http://yard.example", false, "", ""},
        {"https://yard.example/path", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string host;
        std::string port;
        EXPECT_EQ(https_host_port(c.origin, host, port), c.ok) << c.origin;
        // Host and port are checked only after success; what they hold after a failure is left
        // open.
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.origin;
            EXPECT_EQ(port, c.port) << c.origin;
        }
    }
}

}  // namespace
}  // namespace trellik
