// Helpers shared by the device key and command tests: a private data folder
// per test (so no test ever touches the real user's key), file helpers, and a
// signature check made with OpenSSL alone, independent of the code under test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trellik::device_key::testing {

// Points XDG_DATA_HOME at a new empty folder for its lifetime, then restores
// the previous value and removes the folder.
class TempDataHome {
  public:
    TempDataHome();
    ~TempDataHome();
    TempDataHome(const TempDataHome&) = delete;
    TempDataHome& operator=(const TempDataHome&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path key_folder() const { return path_ / "trellik" / "keys"; }
    std::filesystem::path key_file() const;

  private:
    std::filesystem::path path_;
    std::optional<std::string> previous_;
};

std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, std::string_view bytes);

// An ECC public blob header (magic, coordinate length, little-endian) padded
// with filler bytes to `size`.
std::vector<std::uint8_t> ecc_public_blob(std::uint32_t magic, std::uint32_t length, std::size_t size);

// A PKCS#8 PEM private key on the named curve ("P-256", "P-384"), or of
// another algorithm ("RSA:2048"); "P-256 encrypted" is protected by a password.
std::string private_key_pem(std::string_view kind);

// True when `signature` (unpadded Base64url of raw r||s) is a valid ECDSA
// signature with SHA-256 over `message` by the public key in `pem`.
bool verify_enrollment_signature(std::string_view pem, std::string_view message, std::string_view signature);

}  // namespace trellik::device_key::testing
