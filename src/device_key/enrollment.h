// The two device key operations behind the native commands: export of the
// device public key as PEM text, and signing of an enrollment challenge.
//
// The device key is a P-256 ECDSA key kept by the key store under a fixed
// name for the current user. It is created on first use by either operation,
// with a non-exportable private half, and never deleted or replaced here.
// Every call opens its own key store handles and frees them before returning
// (key before provider), so calls share no state and hold no lock.
//
// A challenge is checked before the key store is touched: an invalid call
// never creates a key.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "device_key/key_store.h"

namespace trellik::device_key {

constexpr std::string_view device_key_name = "Quillmoor.Trellik.Enrollment.v1";
constexpr std::string_view challenge_prefix = "[\"trellik-device-v1\",";
constexpr std::size_t max_challenge_bytes = 4096;

constexpr std::string_view invalid_challenge_text = "Invalid enrollment challenge";
constexpr std::string_view unexpected_public_key_format_text = "Unexpected public key format";
constexpr std::string_view invalid_signature_length_text = "Invalid signature length";

// Either a success text or an error text, never both.
struct TextResult {
    bool ok = false;
    std::string text;

    static TextResult success(std::string text) { return {true, std::move(text)}; }
    static TextResult failure(std::string text) { return {false, std::move(text)}; }
};

// At most 4,096 bytes, starting byte for byte with the challenge prefix.
bool is_valid_challenge(std::string_view message);

// "description (0xXXXXXXXX)", or "0xXXXXXXXX" alone when there is no
// description. Trailing white space and line breaks of the description are
// dropped.
std::string format_system_error_text(Status status, std::string_view description);
// The description is the one the failing call left on this thread, else the
// store's message table text for the status.
std::string system_error_text(KeyStore& store, Status status);

// An open device key: owns both handles and frees them, key first.
class OpenKey {
  public:
    OpenKey(KeyStore& store, ProviderHandle provider, KeyHandle key)
        : store_(&store), provider_(provider), key_(key) {}
    OpenKey(OpenKey&& other) noexcept;
    OpenKey& operator=(OpenKey&&) = delete;
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    ~OpenKey();

    KeyHandle key() const { return key_; }

  private:
    KeyStore* store_;  // null once moved from
    ProviderHandle provider_;
    KeyHandle key_;
};

// Opens the device key, creating it when the store has none.
// On failure the error text is set and no handle stays open.
struct OpenKeyResult {
    std::optional<OpenKey> key;
    std::string error;
};
OpenKeyResult open_enrollment_key(KeyStore& store);

// The device public key: 178 bytes of PEM text.
TextResult enrollment_public_key(KeyStore& store);
// The enrollment signature over SHA-256 of all message bytes: raw r||s as
// 86 characters of unpadded Base64url.
TextResult sign_enrollment_challenge(KeyStore& store, std::string_view message);

}  // namespace trellik::device_key
