// A key store for tests: passes every call to a real key store and, where a
// test asks, fails a call with a chosen status and description, or changes
// what it reports (the exported blob, the written sizes, the signature size).
// It also records which handles are open and the order in which they are
// freed, so tests can check that every path frees every handle, key first.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device_key/key_store.h"

namespace trellik::device_key::testing {

enum class Call {
    open_provider,
    open_key,
    create_key,
    set_property,
    finalize,
    export_key,
    sign_hash,
    free_key,
    free_provider
};

class FaultInjectingKeyStore final : public KeyStore {
  public:
    explicit FaultInjectingKeyStore(KeyStore& inner) : inner_(inner) {}

    // Configuration ---------------------------------------------------------
    // Calls that fail with the given status without reaching the inner store
    // (frees still reach it, so nothing leaks, but report the status).
    std::map<Call, Status> failures;
    // The description a failing injected call leaves on the thread, if any.
    std::optional<std::string> failure_description;
    // Message table texts that replace the inner store's.
    std::map<Status, std::string> message_table;
    // Replaces the exported blob (its size is reported by the size query).
    std::optional<std::vector<std::uint8_t>> exported_blob;
    // Replaces the size reported by the export that writes the blob.
    std::optional<std::uint32_t> written_blob_size;
    // Replaces the signature size reported by sign_hash.
    std::optional<std::uint32_t> signature_size;

    // Observation -----------------------------------------------------------
    std::map<Call, int> calls;
    std::vector<std::string> frees;  // "key" or "provider", in order
    std::set<std::uintptr_t> open_providers;
    std::set<std::uintptr_t> open_keys;
    bool key_store_touched() const { return !calls.empty(); }

    Status open_storage_provider(ProviderHandle& provider, std::string_view provider_name,
                                 std::uint32_t flags) override;
    Status open_key(ProviderHandle provider, KeyHandle& key, std::string_view key_name,
                    std::uint32_t legacy_key_spec, std::uint32_t flags) override;
    Status create_persisted_key(ProviderHandle provider, KeyHandle& key, std::string_view algorithm,
                                std::string_view key_name, std::uint32_t legacy_key_spec,
                                std::uint32_t flags) override;
    Status set_property(KeyHandle key, std::string_view property, std::span<const std::uint8_t> value,
                        std::uint32_t flags) override;
    Status finalize_key(KeyHandle key, std::uint32_t flags) override;
    Status export_key(KeyHandle key, std::string_view blob_type, std::span<std::uint8_t> output,
                      std::uint32_t& result_size, std::uint32_t flags) override;
    Status sign_hash(KeyHandle key, std::span<const std::uint8_t> digest, std::span<std::uint8_t> signature,
                     std::uint32_t& result_size, std::uint32_t flags) override;
    Status free_key(KeyHandle key) override;
    Status free_provider(ProviderHandle provider) override;
    std::optional<std::string> thread_error_description() override;
    std::optional<std::string> message_table_text(Status status) override;

  private:
    // Counts the call; returns the injected status, if any, and leaves its description.
    std::optional<Status> begin(Call call);

    KeyStore& inner_;
    bool injected_failure_ = false;
};

}  // namespace trellik::device_key::testing
