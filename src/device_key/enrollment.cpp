// The device key operations; see enrollment.h. Only the calls of KeyStore
// touch the platform; hashing, encodings and texts are plain code here.
#include "device_key/enrollment.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "device_key/encoding.h"

namespace trellik::device_key {
namespace {

// Both sizes are checked against what the calls report: a digest that is not 32 bytes or a
// signature that is not 64 bytes ends in an error text.
constexpr std::size_t sha256_bytes = 32;
constexpr std::size_t p256_signature_bytes = 64;

// Frees a handle on scope exit unless released; a failure to free is ignored.
template <typename Handle, Status (KeyStore::*free)(Handle)>
class HandleGuard {
  public:
    // Takes over a handle that is already open. The store is held by reference and must outlive
    // the guard.
    HandleGuard(KeyStore& store, Handle handle) : store_(store), handle_(handle) {}
    ~HandleGuard() {
        if (owned_) static_cast<void>((store_.*free)(handle_));
    }
    // A copied guard would free the same handle twice, so copying is ruled out.
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;
    // Ends the guard's duty without freeing. The caller must pass the handle to another owner at
    // once, as nothing else frees it then.
    Handle release() {
        owned_ = false;
        return handle_;
    }

  private:
    KeyStore& store_;
    Handle handle_;
    bool owned_ = true;
};
using ProviderGuard = HandleGuard<ProviderHandle, &KeyStore::free_provider>;
using KeyGuard = HandleGuard<KeyHandle, &KeyStore::free_key>;

bool is_trailing_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim_end(std::string_view text) {
    while (!text.empty() && is_trailing_space(text.back())) text.remove_suffix(1);
    return text;
}

// Creates the device key: create, set the export policy to 0, finalize.
// Frees what it opened on failure, key before provider (the caller's guards
// free the provider).
OpenKeyResult create_enrollment_key(KeyStore& store, ProviderGuard& provider_guard, ProviderHandle provider) {
    KeyHandle key{};
    if (const Status status =
            store.create_persisted_key(provider, key, ecdsa_p256_algorithm, device_key_name, 0, 0);
        failed(status))
        return {std::nullopt, system_error_text(store, status)};
    // From here an early return frees the key handle. The return value, error text included, is
    // built before the guard runs, which matters because a free call clears the thread's error
    // description.
    KeyGuard key_guard(store, key);

    // Never exportable, neither in plain nor wrapped.
    constexpr std::array<std::uint8_t, 4> no_export{0, 0, 0, 0};
    // This has to come before finalize_key: the software store refuses to change the policy of a
    // finalized key with NTE_BAD_KEY_STATE.
    if (const Status status = store.set_property(key, export_policy_property, no_export, 0); failed(status))
        return {std::nullopt, system_error_text(store, status)};
    if (const Status status = store.finalize_key(key, 0); failed(status))
        return {std::nullopt, system_error_text(store, status)};

    // Both guards let go in the same expression that builds the new owner, so each handle has one
    // owner throughout.
    OpenKey open(store, provider_guard.release(), key_guard.release());
    return {std::move(open), {}};
}

}  // namespace

// Only length and prefix are tested; the rest of the message is not parsed. A message of 4096
// bytes passes and one of 4097 does not.
bool is_valid_challenge(std::string_view message) {
    return message.size() <= max_challenge_bytes && message.starts_with(challenge_prefix);
}

std::string format_system_error_text(Status status, std::string_view description) {
    char code[16];
    // The cast to unsigned keeps the bit pattern: NTE_NOT_FOUND is -2146893807 as a Status and
    // prints as 0x80090011. With the terminator that takes 11 of the 16 bytes.
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(static_cast<std::uint32_t>(status)));
    const std::string_view trimmed = trim_end(description);
    if (trimmed.empty()) return code;
    std::string text(trimmed);
    text += " (";
    text += code;
    text += ')';
    return text;
}

std::string system_error_text(KeyStore& store, Status status) {
    std::optional<std::string> description = store.thread_error_description();
    // A description of white space alone counts as none, so the message table still gets its
    // chance. If that has no entry either, the text is the bare code.
    if (!description || trim_end(*description).empty()) description = store.message_table_text(status);
    return format_system_error_text(status,
                                    description ? std::string_view(*description) : std::string_view{});
}

OpenKey::OpenKey(OpenKey&& other) noexcept
    : store_(other.store_), provider_(other.provider_), key_(other.key_) {
    // The null store marks the source as empty. Its handle values stay behind, but its destructor
    // returns before using them.
    other.store_ = nullptr;
}

OpenKey::~OpenKey() {
    if (!store_) return;
    static_cast<void>(store_->free_key(key_));  // key before provider; failures are ignored
    static_cast<void>(store_->free_provider(provider_));
}

OpenKeyResult open_enrollment_key(KeyStore& store) {
    ProviderHandle provider{};
    if (const Status status = store.open_storage_provider(provider, software_provider_name, 0);
        failed(status))
        return {std::nullopt, system_error_text(store, status)};
    ProviderGuard provider_guard(store, provider);

    KeyHandle key{};
    // The status is kept past the success branch because it decides between creating the key and
    // reporting the failure.
    const Status status = store.open_key(provider, key, device_key_name, 0, NCRYPT_SILENT_FLAG);
    if (!failed(status)) {
        OpenKey open(store, provider_guard.release(), key);
        return {std::move(open), {}};
    }
    // Only a missing key leads to creation: a key that exists but cannot be
    // opened is never replaced.
    if (status == NTE_NOT_FOUND || status == NTE_BAD_KEYSET)
        return create_enrollment_key(store, provider_guard, provider);
    return {std::nullopt, system_error_text(store, status)};
}

TextResult enrollment_public_key(KeyStore& store) {
    OpenKeyResult opened = open_enrollment_key(store);
    if (!opened.key) return TextResult::failure(std::move(opened.error));
    const KeyHandle key = opened.key->key();

    std::uint32_t size = 0;
    // The first call passes an empty span to learn the size, the second fills a buffer of that
    // size. A P-256 blob takes 8 + 2 * 32 = 72 bytes.
    if (const Status status = store.export_key(key, ecc_public_blob_type, {}, size, 0); failed(status))
        return TextResult::failure(system_error_text(store, status));
    std::vector<std::uint8_t> blob(size, 0);
    std::uint32_t written = 0;
    if (const Status status = store.export_key(key, ecc_public_blob_type, blob, written, 0); failed(status))
        return TextResult::failure(system_error_text(store, status));
    // A short export would leave zero bytes in the key; treat it as a bad blob.
    if (written != size) return TextResult::failure(std::string(unexpected_public_key_format_text));

    const std::optional<P256SpkiDer> der = spki_from_p256_public_blob(blob);
    if (!der) return TextResult::failure(std::string(unexpected_public_key_format_text));
    return TextResult::success(public_key_pem(*der));
}

TextResult sign_enrollment_challenge(KeyStore& store, std::string_view message) {
    if (!is_valid_challenge(message)) return TextResult::failure(std::string(invalid_challenge_text));

    OpenKeyResult opened = open_enrollment_key(store);
    if (!opened.key) return TextResult::failure(std::move(opened.error));

    std::array<std::uint8_t, sha256_bytes> digest{};
    unsigned digest_length = 0;
    // This failure does not come from the store, so its text is built directly; system_error_text
    // could pick up a description that belongs to a store call.
    if (EVP_Digest(message.data(), message.size(), digest.data(), &digest_length, EVP_sha256(), nullptr) !=
            1 ||
        digest_length != digest.size())
        return TextResult::failure(format_system_error_text(NTE_FAIL, "SHA-256 digest failed"));

    // The buffer fits P-256 only. A stored P-384 key needs 96 bytes, which the software store
    // answers with NTE_BUFFER_TOO_SMALL.
    std::array<std::uint8_t, p256_signature_bytes> signature{};
    std::uint32_t signature_size = 0;
    if (const Status status =
            store.sign_hash(opened.key->key(), digest, signature, signature_size, NCRYPT_SILENT_FLAG);
        failed(status))
        return TextResult::failure(system_error_text(store, status));
    if (signature_size != signature.size())
        return TextResult::failure(std::string(invalid_signature_length_text));
    return TextResult::success(base64url_encode_unpadded(signature));
}

}  // namespace trellik::device_key
