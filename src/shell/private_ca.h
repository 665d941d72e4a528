// Trust in a backend whose certificate comes from a private certificate
// authority. The web view trusts the system's certificate store only; for a
// private deployment the program is given the authority's certificate file
// (ca-file in its settings file, or TRELLIK_CA_FILE). At start the program
// fetches the backend's certificate, verifies it against that file (chain,
// validity and host name, as a browser would), and only then tells the web
// view to accept that one certificate for that host. Certificate checks are never turned off.
#pragma once

#include <string>

namespace trellik {

struct BackendCertificate {
    std::string pem;    // the backend's own certificate, verified; empty on failure
    std::string error;  // why it was not accepted, one line
};

// Connects to host:port over TLS, waiting at most `timeout_ms` for each
// step, and verifies the certificate the backend presents against the
// authorities in `ca_file` for the name `host`.
BackendCertificate fetch_verified_certificate(const std::string& host, const std::string& port,
                                              const std::string& ca_file, int timeout_ms = 5000);

// Host and port of an https:// origin ("https://yard.example:8443"); false
// for any other origin.
bool https_host_port(const std::string& origin, std::string& host, std::string& port);

}  // namespace trellik
