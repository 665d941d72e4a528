// The key store layer: an interface shaped like the platform key store calls
// the device key logic needs (open provider, open key silently, create a
// persisted key, set its export policy, finalize, export the public blob,
// sign a hash, free), with statuses of the same numeric values.
//
// The device key logic (enrollment.h) is written against this interface only,
// so it runs unchanged over the software key store of this platform, over a
// test store that injects failures, or over another platform's key store.
//
// Conventions shared by every implementation:
//  - a call fails when it returns a negative status;
//  - a failing call may leave a description in the calling thread's error
//    information (thread_error_description), which is cleared at the start of
//    each call;
//  - no call ever returns private key material.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace trellik::device_key {

// A 32-bit key store status; negative values are failures.
using Status = std::int32_t;

constexpr Status to_status(std::uint32_t bits) { return static_cast<Status>(bits); }
constexpr bool failed(Status status) { return status < 0; }

// Status values, numerically those of the platform key store.
constexpr Status STATUS_OK = 0;
constexpr Status NTE_BAD_KEY = to_status(0x80090003);
constexpr Status NTE_BAD_DATA = to_status(0x80090005);
constexpr Status NTE_BAD_FLAGS = to_status(0x80090009);
constexpr Status NTE_BAD_TYPE = to_status(0x8009000A);
constexpr Status NTE_BAD_KEY_STATE = to_status(0x8009000B);
constexpr Status NTE_NO_MEMORY = to_status(0x8009000E);
constexpr Status NTE_EXISTS = to_status(0x8009000F);
constexpr Status NTE_PERM = to_status(0x80090010);
constexpr Status NTE_NOT_FOUND = to_status(0x80090011);
constexpr Status NTE_BAD_KEYSET = to_status(0x80090016);
constexpr Status NTE_FAIL = to_status(0x80090020);
constexpr Status NTE_INVALID_HANDLE = to_status(0x80090026);
constexpr Status NTE_INVALID_PARAMETER = to_status(0x80090027);
constexpr Status NTE_BUFFER_TOO_SMALL = to_status(0x80090028);
constexpr Status NTE_NOT_SUPPORTED = to_status(0x80090029);

// Flags and names passed to the calls.
constexpr std::uint32_t NCRYPT_SILENT_FLAG = 0x40;
constexpr std::string_view software_provider_name = "Microsoft Software Key Storage Provider";
constexpr std::string_view ecdsa_p256_algorithm = "ECDSA_P256";
constexpr std::string_view export_policy_property = "Export Policy";
constexpr std::string_view ecc_public_blob_type = "ECCPUBLICBLOB";

// Magic numbers of the ECC public blob (little-endian "ECS1", "ECS3", "ECS5").
constexpr std::uint32_t ecdsa_public_p256_magic = 0x31534345;
constexpr std::uint32_t ecdsa_public_p384_magic = 0x33534345;
constexpr std::uint32_t ecdsa_public_p521_magic = 0x35534345;

// Opaque handles; 0 is never a valid handle.
enum class ProviderHandle : std::uintptr_t {};
enum class KeyHandle : std::uintptr_t {};

class KeyStore {
  public:
    virtual ~KeyStore() = default;

    virtual Status open_storage_provider(ProviderHandle& provider, std::string_view provider_name,
                                         std::uint32_t flags) = 0;
    // Opens an existing key. NTE_NOT_FOUND or NTE_BAD_KEYSET: no key of that
    // name exists. Never asks the user anything when flags hold
    // NCRYPT_SILENT_FLAG.
    virtual Status open_key(ProviderHandle provider, KeyHandle& key, std::string_view key_name,
                            std::uint32_t legacy_key_spec, std::uint32_t flags) = 0;
    // Returns a new key that exists only in memory until finalize_key.
    virtual Status create_persisted_key(ProviderHandle provider, KeyHandle& key, std::string_view algorithm,
                                        std::string_view key_name, std::uint32_t legacy_key_spec,
                                        std::uint32_t flags) = 0;
    virtual Status set_property(KeyHandle key, std::string_view property, std::span<const std::uint8_t> value,
                                std::uint32_t flags) = 0;
    // Generates the key pair and stores it under its name.
    virtual Status finalize_key(KeyHandle key, std::uint32_t flags) = 0;
    // With output.data() == nullptr: reports the size needed in result_size.
    // Otherwise writes the blob into output and its length into result_size.
    virtual Status export_key(KeyHandle key, std::string_view blob_type, std::span<std::uint8_t> output,
                              std::uint32_t& result_size, std::uint32_t flags) = 0;
    // Signs a digest as given; the signature is r followed by s, each as long
    // as the curve's field, big-endian.
    virtual Status sign_hash(KeyHandle key, std::span<const std::uint8_t> digest,
                             std::span<std::uint8_t> signature, std::uint32_t& result_size,
                             std::uint32_t flags) = 0;
    virtual Status free_key(KeyHandle key) = 0;
    virtual Status free_provider(ProviderHandle provider) = 0;

    // The description the last failing call left on the calling thread, if any.
    virtual std::optional<std::string> thread_error_description() = 0;
    // The store's message table text for a status, if it has one.
    virtual std::optional<std::string> message_table_text(Status status) = 0;
};

// Descriptions of the statuses above, shared by the stores of this program.
std::optional<std::string> standard_status_description(Status status);

// The key store this program uses on this platform (the software key store).
KeyStore& default_key_store();

}  // namespace trellik::device_key
