// The software key store: the key store of this platform. Each user's keys
// live in $XDG_DATA_HOME/trellik/keys/ (or $HOME/.local/share/trellik/keys/
// when XDG_DATA_HOME is unset), one PKCS#8 file per key name, folder 0700 and
// file 0600. Keys are generated and used with OpenSSL 3.
//
// Invariants:
//  - no call returns private key material; only the public blob is exported;
//  - a key file appears under its name complete or not at all: it is written
//    to a private temporary file, synced, and then linked to its name, which
//    fails if the name exists. When two creators race (threads or processes),
//    the one whose link fails drops its own key and takes the stored one, so
//    both end up with the same key;
//  - an existing key file is never overwritten, replaced or deleted, even when
//    it is damaged or holds a foreign key: opening it fails instead;
//  - handles live in one table, so a stale or foreign handle is refused
//    rather than followed.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "device_key/key_store.h"

namespace trellik::device_key {

// The folder of the current user's keys, from the environment; none when
// neither XDG_DATA_HOME (absolute) nor HOME is set.
std::optional<std::filesystem::path> user_key_folder();

class SoftwareKeyStore final : public KeyStore {
  public:
    SoftwareKeyStore();
    ~SoftwareKeyStore() override;
    SoftwareKeyStore(const SoftwareKeyStore&) = delete;
    SoftwareKeyStore& operator=(const SoftwareKeyStore&) = delete;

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

    struct Provider;
    struct Key;

  private:
    std::shared_ptr<Provider> find_provider(ProviderHandle handle);
    std::shared_ptr<Key> find_key(KeyHandle handle);
    KeyHandle add_key(std::shared_ptr<Key> key);

    std::mutex mutex_;  // guards the handle tables only, never held during I/O
    std::uintptr_t next_handle_ = 1;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Provider>> providers_;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Key>> keys_;
};

}  // namespace trellik::device_key
