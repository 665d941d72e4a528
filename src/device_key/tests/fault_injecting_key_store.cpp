// The fault-injecting key store for tests; see fault_injecting_key_store.h.
#include "fault_injecting_key_store.h"

#include <algorithm>

namespace trellik::device_key::testing {

// Stands between the logic and a real key store, passing calls on while recording them and
// replacing chosen results. Each key store operation first goes through begin, which counts it and
// returns the status a test has set for it, if there is one. Such a status ends the call before
// the inner store is reached, except when freeing, where the inner handle is released anyway.
// Successful opens and creations enter the sets of open handles and frees remove them, so a handle
// left in a set was never freed.
std::optional<Status> FaultInjectingKeyStore::begin(Call call) {
    ++calls[call];
    // The flag describes the latest call only, as a thread's last error does. A caller must
    // therefore fetch the description before it frees its handles, because a free comes through
    // here and resets the flag.
    injected_failure_ = false;
    // The entry is not used up: the call keeps failing until the test removes it.
    const auto found = failures.find(call);
    if (found == failures.end()) return std::nullopt;
    injected_failure_ = true;
    return found->second;
}

Status FaultInjectingKeyStore::open_storage_provider(ProviderHandle& provider, std::string_view provider_name,
                                                     std::uint32_t flags) {
    if (auto injected = begin(Call::open_provider)) return *injected;
    const Status status = inner_.open_storage_provider(provider, provider_name, flags);
    // Only a handle that was really given out is recorded, so a failed open leaves nothing for the
    // caller to free.
    if (!failed(status)) open_providers.insert(static_cast<std::uintptr_t>(provider));
    return status;
}

Status FaultInjectingKeyStore::open_key(ProviderHandle provider, KeyHandle& key, std::string_view key_name,
                                        std::uint32_t legacy_key_spec, std::uint32_t flags) {
    if (auto injected = begin(Call::open_key)) return *injected;
    const Status status = inner_.open_key(provider, key, key_name, legacy_key_spec, flags);
    if (!failed(status)) open_keys.insert(static_cast<std::uintptr_t>(key));
    return status;
}

Status FaultInjectingKeyStore::create_persisted_key(ProviderHandle provider, KeyHandle& key,
                                                    std::string_view algorithm, std::string_view key_name,
                                                    std::uint32_t legacy_key_spec, std::uint32_t flags) {
    if (auto injected = begin(Call::create_key)) return *injected;
    const Status status =
        inner_.create_persisted_key(provider, key, algorithm, key_name, legacy_key_spec, flags);
    // A created key counts as open before it is finalized, so it must be freed even when a later
    // step fails.
    if (!failed(status)) open_keys.insert(static_cast<std::uintptr_t>(key));
    return status;
}

Status FaultInjectingKeyStore::set_property(KeyHandle key, std::string_view property,
                                            std::span<const std::uint8_t> value, std::uint32_t flags) {
    if (auto injected = begin(Call::set_property)) return *injected;
    return inner_.set_property(key, property, value, flags);
}

Status FaultInjectingKeyStore::finalize_key(KeyHandle key, std::uint32_t flags) {
    if (auto injected = begin(Call::finalize)) return *injected;
    return inner_.finalize_key(key, flags);
}

Status FaultInjectingKeyStore::export_key(KeyHandle key, std::string_view blob_type,
                                          std::span<std::uint8_t> output, std::uint32_t& result_size,
                                          std::uint32_t flags) {
    if (auto injected = begin(Call::export_key)) return *injected;
    Status status = STATUS_OK;
    if (exported_blob) {
        result_size = static_cast<std::uint32_t>(exported_blob->size());
        // Null output is a size query, which gets the full size and no bytes. Otherwise the copy
        // stops at the shorter of buffer and blob, though result_size still holds the full blob
        // size.
        if (output.data() != nullptr)
            std::copy_n(exported_blob->begin(), std::min(output.size(), exported_blob->size()),
                        output.begin());
    } else {
        status = inner_.export_key(key, blob_type, output, result_size, flags);
    }
    // Applies only when a buffer is passed, so the size announced by the query and the size
    // reported as written can differ. It also works on a blob from the inner store.
    if (!failed(status) && output.data() != nullptr && written_blob_size) result_size = *written_blob_size;
    return status;
}

Status FaultInjectingKeyStore::sign_hash(KeyHandle key, std::span<const std::uint8_t> digest,
                                         std::span<std::uint8_t> signature, std::uint32_t& result_size,
                                         std::uint32_t flags) {
    if (auto injected = begin(Call::sign_hash)) return *injected;
    const Status status = inner_.sign_hash(key, digest, signature, result_size, flags);
    // Only the reported size changes; the bytes in the buffer stay as the inner store wrote them.
    if (!failed(status) && signature_size) result_size = *signature_size;
    return status;
}

Status FaultInjectingKeyStore::free_key(KeyHandle key) {
    const auto injected = begin(Call::free_key);
    // Recorded whatever the outcome, so the list shows the order of attempts to free.
    frees.push_back("key");
    open_keys.erase(static_cast<std::uintptr_t>(key));
    // Forwarded even with an injected failure; otherwise the inner store would keep the key in its
    // table.
    const Status status = inner_.free_key(key);
    return injected ? *injected : status;
}

Status FaultInjectingKeyStore::free_provider(ProviderHandle provider) {
    const auto injected = begin(Call::free_provider);
    frees.push_back("provider");
    open_providers.erase(static_cast<std::uintptr_t>(provider));
    const Status status = inner_.free_provider(provider);
    return injected ? *injected : status;
}

std::optional<std::string> FaultInjectingKeyStore::thread_error_description() {
    // An unset description is returned as it is, without asking the inner store, so a test can
    // drive the caller to the message table.
    if (injected_failure_) return failure_description;
    return inner_.thread_error_description();
}

std::optional<std::string> FaultInjectingKeyStore::message_table_text(Status status) {
    // An entry set by the test wins over the inner store's text for that status.
    if (const auto found = message_table.find(status); found != message_table.end()) return found->second;
    return inner_.message_table_text(status);
}

}  // namespace trellik::device_key::testing
