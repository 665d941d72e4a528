// Cryptographic building blocks on OpenSSL 3: SHA-256, random values, and
// ECDSA P-256 keys. The server's own key signs ID and custom tokens; device
// keys arrive as PEM text and only ever verify challenge signatures.
// Signatures are raw r||s (64 bytes), the form JWT ES256 and the device key
// store both use; OpenSSL's DER form never leaves this file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace trellik {

std::string sha256(std::string_view bytes);  // 32 raw bytes
std::string random_bytes(size_t count);
// Random text of `length` characters from A-Z, a-z, 0-9 (tokens, account ids).
std::string random_id(size_t length = 20);
// A new document id: 20 characters from 0-9, A-Z, a-z whose first 9 spell
// the creation time in microseconds in base 62 (in that character order, so
// byte order is time order until the year 2398) and whose other 11 are
// random (65 bits). Ids made by one process never share a time: a clash
// takes the next microsecond, so even ids made within one microsecond sort
// in the order they were made. The database's id order is creation order.
std::string new_document_id();
// The id for `time_us` with the given 11-character random tail (tests).
std::string document_id_at(int64_t time_us, std::string_view random_tail);
bool constant_time_equal(std::string_view a, std::string_view b);

class EcKey {
  public:
    EcKey(EcKey&&) noexcept;
    EcKey& operator=(EcKey&&) noexcept;
    ~EcKey();

    static EcKey generate();
    // Private key PEM (PKCS#8). Throws on anything that is not a P-256 key.
    static EcKey from_private_pem(std::string_view pem);
    // Public key PEM (SubjectPublicKeyInfo) of a P-256 key, else nullopt.
    static std::optional<EcKey> from_public_pem(std::string_view pem);

    std::string private_pem() const;
    std::string public_pem() const;
    bool has_private() const { return has_private_; }

    // ECDSA over SHA-256 of `message`, raw r||s, always in the low-S form
    // (s at most half the group order), so that each signature has one spelling.
    std::string sign(std::string_view message) const;
    // Accepts either form of s: device keys sign with whatever their platform does.
    bool verify(std::string_view message, std::string_view raw_signature) const;

  private:
    struct Impl;
    explicit EcKey(void* pkey, bool has_private);
    void* pkey_ = nullptr;  // EVP_PKEY*
    bool has_private_ = false;
};

// Whether a raw r||s P-256 signature has s at most half the group order. ECDSA
// accepts s and n - s alike; signatures we make ourselves must be the low form.
bool has_low_s(std::string_view raw_signature);

// Loads the key at `path`, or creates it (mode 0600, exclusive create, then
// rename) when the file does not exist. Throws with a clear text on failure.
EcKey load_or_create_key(const std::string& path);

// A device public key exactly as the desktop program exports it: 178 bytes of
// PEM with LF line ends holding a P-256 SubjectPublicKeyInfo.
std::optional<EcKey> parse_device_public_key(std::string_view pem);

}  // namespace trellik
