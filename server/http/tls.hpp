// The TLS settings of `serve --tls-cert/--tls-key`: TLS 1.2 and 1.3 only,
// forward-secret AEAD ciphers, the certificate chain and key checked to
// belong together before the server listens.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>

namespace trellik {

// Throws std::runtime_error with a message for the operator when a file is
// missing, unreadable, not PEM, or the key does not match the certificate.
std::shared_ptr<boost::asio::ssl::context> make_tls_context(const std::string& cert_file,
                                                            const std::string& key_file);

}  // namespace trellik
