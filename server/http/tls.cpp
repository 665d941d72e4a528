// TLS context for the listener (OpenSSL through Asio).
#include "http/tls.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509err.h>

#include <filesystem>
#include <stdexcept>

namespace trellik {
namespace {

// Takes the oldest error queued on this thread, usually the root cause, then empties the queue so
// leftovers can't be blamed on a later call. The reason lookup gives null for codes without text,
// hence the fallback.
std::string openssl_reason() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown error";
    const char* reason = ERR_reason_error_string(code);
    return reason ? reason : "unknown error";
}

}  // namespace

std::shared_ptr<boost::asio::ssl::context> make_tls_context(const std::string& cert_file,
                                                            const std::string& key_file) {
    namespace ssl = boost::asio::ssl;
    // The error_code overload returns false instead of throwing, so a directory or a path that
    // can't be examined ends in this same message.
    for (const auto& [file, what] : {std::pair{cert_file, "certificate"}, std::pair{key_file, "key"}}) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec)) {
            throw std::runtime_error(std::string("the TLS ") + what + " file " + file + " does not exist");
        }
    }
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    // Borrowed pointer: `context` keeps ownership, and a throw below frees both.
    SSL_CTX* ctx = context->native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx,
                        SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // TLS 1.2: forward secrecy and authenticated encryption only (1.3's suites are all such).
    SSL_CTX_set_cipher_list(ctx,
                            "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                            "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                            "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305");
    // The file must hold the server's own certificate first, then its intermediates. It is loaded
    // before the key so that OpenSSL can compare the two.
    if (SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1) {
        throw std::runtime_error("cannot use the TLS certificate " + cert_file + ": " + openssl_reason());
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
        // Peeking leaves the queue intact, so openssl_reason() can still read it for other
        // failures.
        if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH) {
            ERR_clear_error();
            throw std::runtime_error("the TLS key " + key_file + " does not belong to the certificate " +
                                     cert_file);
        }
        throw std::runtime_error("cannot use the TLS key " + key_file + ": " + openssl_reason());
    }
    // A key of another type, say EC beside an RSA certificate, may load without being compared;
    // this check catches it.
    if (SSL_CTX_check_private_key(ctx) != 1) {
        throw std::runtime_error("the TLS key " + key_file + " does not belong to the certificate " +
                                 cert_file);
    }
    // Every client would refuse these; say so now rather than at each connection.
    X509* leaf = SSL_CTX_get0_certificate(ctx);
    // The comparison gives -1 for past, 1 for future and 0 for an unreadable time. An end date an
    // hour ago gives -1 and is refused; 0 is refused in both tests.
    if (X509_cmp_current_time(X509_get0_notAfter(leaf)) <= 0) {
        throw std::runtime_error("the TLS certificate " + cert_file + " has expired");
    }
    if (X509_cmp_current_time(X509_get0_notBefore(leaf)) >= 0) {
        throw std::runtime_error("the TLS certificate " + cert_file + " is not valid yet");
    }
    return context;
}

}  // namespace trellik
