// The software key store; see software_key_store.h for its invariants.
#include "device_key/software_key_store.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace trellik::device_key {
namespace {

// A stored key larger than this is not one of ours; refusing it keeps a
// stray huge file from being read into memory.
constexpr off_t max_key_file_bytes = 64 * 1024;
constexpr std::string_view key_file_suffix = ".key";

// Holds the description for the calling thread only, so failures on other threads cannot mix in.
// The operations that return a Status clear it first and fail() sets it, so it has to be read
// before the next such call, a free call included.
thread_local std::optional<std::string> thread_error;

// Returns the status it was given, so a caller can record the description and leave in one
// statement. A later failure on the same thread overwrites the earlier description.
Status fail(Status status, std::string description) {
    thread_error = std::move(description);
    ERR_clear_error();  // leave no OpenSSL error behind for unrelated code on this thread
    return status;
}

// The text is copied into a string at once because strerror may reuse its buffer.
std::string errno_text(int error) { return std::strerror(error); }

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioDeleter>;

struct BnDeleter {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

// Owns one file descriptor and closes it on scope exit. A negative value means there is nothing to
// close, so the result of a failed open can be wrapped before it is checked.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor out and leaves -1 behind, so the destructor does not close it a second
    // time.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// Private key text that is wiped when it goes out of scope.
struct SecretBytes {
    // Set to its full size in one step by both users. Growing it while it holds key text could
    // move the data and leave an unwiped copy in the freed memory.
    std::vector<char> bytes;
    ~SecretBytes() {
        if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
};

// Key names become file names: plain characters only, no hidden names (the
// leading dot is kept for temporary files).
bool is_valid_key_name(std::string_view name) {
    // The limit leaves room for the temporary name: 200 characters plus two dots, ".tmp", a
    // process id of 7 digits and 16 hex digits come to 229, plus the dot before the id makes 230,
    // below the usual 255 byte limit for a file name.
    if (name.empty() || name.size() > 200 || name.front() == '.') return false;
    for (const char c : name) {
        // A slash is not in the set, so a name cannot point outside the key folder; ".." already
        // fails on its leading dot.
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '-' || c == '_';
        if (!plain) return false;
    }
    return true;
}

// Curve facts needed for the public blob and the raw signature.
struct CurveInfo {
    std::uint32_t magic;
    std::uint32_t coordinate_bytes;
};

// Fills info from the key's curve and leaves it untouched on failure. OpenSSL may report a curve
// under either of two names, so both are accepted. The coordinate size is the field size rounded
// up to whole bytes: 521 bits take 66 bytes.
Status curve_info(EVP_PKEY* key, CurveInfo& info) {
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC)
        return fail(NTE_BAD_TYPE, "The stored key is not an elliptic-curve key.");
    char group[64] = {};
    std::size_t group_length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &group_length) !=
        1)
        return fail(NTE_BAD_KEY, "The curve of the stored key cannot be read.");
    const std::string_view name(group, group_length);
    if (name == "prime256v1" || name == "P-256")
        info = {ecdsa_public_p256_magic, 32};
    else if (name == "secp384r1" || name == "P-384")
        info = {ecdsa_public_p384_magic, 48};
    else if (name == "secp521r1" || name == "P-521")
        info = {ecdsa_public_p521_magic, 66};
    else
        return fail(NTE_NOT_SUPPORTED,
                    "The stored key uses the curve " + std::string(name) + ", which has no ECC public blob.");
    return STATUS_OK;
}

int refuse_password(char*, int, int, void*) { return -1; }  // never prompt

// Decodes a PEM private key, never asking for a password. Decoding as an EC
// key first is several times faster than letting OpenSSL try every key type,
// and EC is what the store holds; other types are still recognised, so that
// a foreign key is reported as such.
Pkey decode_private_key(std::string_view pem) {
    // Runs in two attempts. The first accepts only an EC key in PEM form; if it yields nothing,
    // the second takes any private key type OpenSSL can read. An RSA key therefore loads here and
    // is turned down later by curve_info with NTE_BAD_TYPE.
    EVP_PKEY* decoded = nullptr;
    if (OSSL_DECODER_CTX* context = OSSL_DECODER_CTX_new_for_pkey(&decoded, "PEM", "PrivateKeyInfo", "EC",
                                                                  EVP_PKEY_KEYPAIR, nullptr, nullptr)) {
        auto data = reinterpret_cast<const unsigned char*>(pem.data());
        std::size_t length = pem.size();
        OSSL_DECODER_CTX_set_pem_password_cb(context, refuse_password, nullptr);
        // The pointer is set to null on failure so that the second attempt runs.
        if (OSSL_DECODER_from_data(context, &data, &length) != 1) decoded = nullptr;
        OSSL_DECODER_CTX_free(context);
    }
    if (decoded) return Pkey(decoded);
    // Drops the errors of the first attempt, which say nothing about whether the second one
    // succeeds.
    ERR_clear_error();
    // The BIO reads the caller's text in place, so the text must outlive it. The cast to int
    // cannot overflow, as load_key passes at most 65,536 bytes.
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return nullptr;
    return Pkey(PEM_read_bio_PrivateKey_ex(bio.get(), nullptr, refuse_password, nullptr, nullptr, nullptr));
}

// Reads a stored private key. A missing folder or file is reported as
// NTE_BAD_KEYSET or NTE_NOT_FOUND (the caller may create the key); anything
// else that stops the key from being used is a failure of its own, so that
// the file is never taken for missing and replaced.
Status load_key(const std::filesystem::path& folder, const std::filesystem::path& file, Pkey& out) {
    // The folder is looked up first because open() reports ENOENT for a missing folder and a
    // missing file alike, and the two have different statuses.
    struct stat folder_info {};
    if (::stat(folder.c_str(), &folder_info) != 0) {
        if (errno == ENOENT)
            return fail(NTE_BAD_KEYSET, "The key folder " + folder.string() + " does not exist.");
        return fail(NTE_FAIL,
                    "The key folder " + folder.string() + " cannot be read: " + errno_text(errno) + ".");
    }
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // Saved at once, since building the message may itself change errno.
        const int error = errno;
        if (error == ENOENT) return fail(NTE_NOT_FOUND, "The key " + file.string() + " does not exist.");
        if (error == EACCES || error == EPERM)
            return fail(NTE_PERM,
                        "The key " + file.string() + " cannot be opened: " + errno_text(error) + ".");
        return fail(NTE_FAIL, "The key " + file.string() + " cannot be opened: " + errno_text(error) + ".");
    }
    // Asks about the open descriptor rather than the path, so the type and size belong to the very
    // file that is read below, even if the name is given to another file meanwhile.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return fail(NTE_FAIL, "The key " + file.string() + " cannot be read: " + errno_text(errno) + ".");
    // A file of exactly 65,536 bytes is still accepted; one byte more is refused.
    if (!S_ISREG(info.st_mode) || info.st_size > max_key_file_bytes)
        return fail(NTE_BAD_DATA, "The key " + file.string() + " is damaged or is not a private key.");

    SecretBytes text;
    text.bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    // read() may return fewer bytes than asked for, so the loop continues from what has arrived.
    // An interrupted call is repeated. If the file has become shorter since fstat, the loop stops
    // at its end and only the bytes read are decoded.
    while (done < text.bytes.size()) {
        const ssize_t n = ::read(fd.get(), text.bytes.data() + done, text.bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            return fail(NTE_FAIL, "The key " + file.string() + " cannot be read: " + errno_text(errno) + ".");
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (done == 0)
        return fail(NTE_BAD_DATA, "The key " + file.string() + " is damaged or is not a private key.");
    Pkey key = decode_private_key(std::string_view(text.bytes.data(), done));
    if (!key) return fail(NTE_BAD_DATA, "The key " + file.string() + " is damaged or is not a private key.");
    ERR_clear_error();
    // The output is set only here, so a caller's key is unchanged after any failure.
    out = std::move(key);
    return STATUS_OK;
}

// Creates each missing folder of `folder` with mode 0700.
Status make_folders(const std::filesystem::path& folder) {
    // Works from the root downwards: for /a/b/c it tries /a, /a/b and then /a/b/c. Folders that
    // already exist keep their mode.
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (partial == partial.root_path()) continue;
        if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
        return fail(NTE_FAIL,
                    "The key folder " + partial.string() + " cannot be created: " + errno_text(errno) + ".");
    }
    // EEXIST is also what mkdir reports when the name belongs to a plain file, so the final path
    // is checked to be a folder.
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return fail(NTE_FAIL, "The key folder " + folder.string() + " is not a folder.");
    return STATUS_OK;
}

// Repeats until all bytes are written, since write() may accept only part of them. The file
// argument serves the error text alone; on failure the caller removes the partly written file.
Status write_all(int fd, const char* data, std::size_t size, const std::filesystem::path& file) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            return fail(NTE_FAIL,
                        "The key " + file.string() + " cannot be written: " + errno_text(errno) + ".");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return STATUS_OK;
}

// Flushes the folder entry so that a newly published name survives a crash. A failure is not
// reported, because the key is already stored under its name by then.
void sync_folder(const std::filesystem::path& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

// For the key K in process 4321 this gives ".K.tmp.4321." followed by 16 hex digits. The leading
// dot keeps it apart from key files, since is_valid_key_name refuses such names.
std::string temporary_name(std::string_view key_name) {
    unsigned char random[8] = {};
    RAND_bytes(random, sizeof random);
    // Large enough for the longest case: two dots, a long of up to 20 characters, 16 hex digits
    // and the terminator make 39.
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".%ld.%02x%02x%02x%02x%02x%02x%02x%02x",
                  static_cast<long>(::getpid()), random[0], random[1], random[2], random[3], random[4],
                  random[5], random[6], random[7]);
    return "." + std::string(key_name) + ".tmp" + suffix;
}

// Puts `temporary` under the name `target` unless that name exists.
// Returns 0, or the errno of the failure (EEXIST when another creator won).
int publish_without_replacing(const std::filesystem::path& temporary, const std::filesystem::path& target) {
    // link() fails with EEXIST if the target exists, in one atomic step, whereas a plain rename
    // would replace the target silently.
    if (::link(temporary.c_str(), target.c_str()) == 0) {
        ::unlink(temporary.c_str());
        return 0;
    }
    // Kept in a variable because the unlink below may overwrite errno.
    int error = errno;
    if (error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK) {
        // Folders without hard links: an exclusive rename gives the same guarantee.
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        error = errno;
    }
    ::unlink(temporary.c_str());
    return error;
}

}  // namespace

struct SoftwareKeyStore::Provider {
    std::filesystem::path folder;
};

// State behind one key handle. Folder and name are set before the handle is given out and do not
// change afterwards; the mutex guards the other fields once it has been.
struct SoftwareKeyStore::Key {
    std::mutex mutex;
    std::filesystem::path folder;
    std::string name;
    // Goes from false to true once. While it is true, pkey holds a key, which export_key and
    // sign_hash rely on without a check of their own.
    bool finalized = false;
    std::uint32_t export_policy = 0;  // recorded only: private keys are never exported
    Pkey pkey;

    // The suffix is appended rather than set with replace_extension, which would take ".v1" at the
    // end of a name for an extension and drop it.
    std::filesystem::path file() const { return folder / (name + std::string(key_file_suffix)); }
};

// With HOME set to /home/u and no usable XDG_DATA_HOME the result is
// /home/u/.local/share/trellik/keys. An empty XDG_DATA_HOME also falls through to HOME. Nothing is
// created or looked up on disk here.
std::optional<std::filesystem::path> user_key_folder() {
    // A relative XDG_DATA_HOME is invalid and ignored, as the XDG rules say.
    if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home && data_home[0] == '/')
        return std::filesystem::path(data_home) / "trellik" / "keys";
    if (const char* home = std::getenv("HOME"); home && home[0] != '\0')
        return std::filesystem::path(home) / ".local" / "share" / "trellik" / "keys";
    return std::nullopt;
}

SoftwareKeyStore::SoftwareKeyStore() = default;
SoftwareKeyStore::~SoftwareKeyStore() = default;

// Returns shared ownership, or null for an unknown handle. The caller's copy keeps the object
// alive even if another thread frees the handle, and the table lock is not held while the caller
// works.
std::shared_ptr<SoftwareKeyStore::Provider> SoftwareKeyStore::find_provider(ProviderHandle handle) {
    std::lock_guard lock(mutex_);
    const auto found = providers_.find(static_cast<std::uintptr_t>(handle));
    return found == providers_.end() ? nullptr : found->second;
}

std::shared_ptr<SoftwareKeyStore::Key> SoftwareKeyStore::find_key(KeyHandle handle) {
    std::lock_guard lock(mutex_);
    const auto found = keys_.find(static_cast<std::uintptr_t>(handle));
    return found == keys_.end() ? nullptr : found->second;
}

KeyHandle SoftwareKeyStore::add_key(std::shared_ptr<Key> key) {
    std::lock_guard lock(mutex_);
    // Keys and providers draw from one counter and a number is not put back after a free, so a
    // stale handle does not come to mean a newer object.
    const std::uintptr_t handle = next_handle_++;
    keys_.emplace(handle, std::move(key));
    return KeyHandle{handle};
}

Status SoftwareKeyStore::open_storage_provider(ProviderHandle& provider, std::string_view provider_name,
                                               std::uint32_t flags) {
    thread_error.reset();
    if (provider_name != software_provider_name)
        return fail(NTE_NOT_SUPPORTED,
                    "Unknown key storage provider \"" + std::string(provider_name) + "\".");
    if (flags != 0) return fail(NTE_BAD_FLAGS, "Unsupported flags for opening the key storage provider.");
    // The environment is read at each open, and the folder found is then fixed for this provider
    // and the keys opened through it.
    std::optional<std::filesystem::path> folder = user_key_folder();
    if (!folder)
        return fail(NTE_FAIL, "No folder for the user's keys: neither XDG_DATA_HOME nor HOME is set.");

    std::lock_guard lock(mutex_);
    const std::uintptr_t handle = next_handle_++;
    providers_.emplace(handle, std::make_shared<Provider>(Provider{std::move(*folder)}));
    provider = ProviderHandle{handle};
    return STATUS_OK;
}

Status SoftwareKeyStore::open_key(ProviderHandle provider, KeyHandle& key, std::string_view key_name,
                                  std::uint32_t legacy_key_spec, std::uint32_t flags) {
    thread_error.reset();
    const std::shared_ptr<Provider> owner = find_provider(provider);
    if (!owner) return fail(NTE_INVALID_HANDLE, "The key storage provider handle is not valid.");
    if (!is_valid_key_name(key_name)) return fail(NTE_INVALID_PARAMETER, "The key name is not valid.");
    if (legacy_key_spec != 0)
        return fail(NTE_INVALID_PARAMETER, "Legacy key specifications are not supported.");
    // Masks out the one accepted flag: 0x40 leaves 0 and passes, 0x41 leaves 0x01 and is refused.
    if ((flags & ~NCRYPT_SILENT_FLAG) != 0)
        return fail(NTE_BAD_FLAGS, "Unsupported flags for opening a key.");

    // The key is filled in before it enters the table, so no other thread can see it yet and no
    // lock is needed. If loading fails, no handle is made and the caller's key is left as it was.
    auto opened = std::make_shared<Key>();
    opened->folder = owner->folder;
    opened->name = std::string(key_name);
    if (const Status status = load_key(opened->folder, opened->file(), opened->pkey); failed(status))
        return status;
    opened->finalized = true;
    key = add_key(std::move(opened));
    return STATUS_OK;
}

Status SoftwareKeyStore::create_persisted_key(ProviderHandle provider, KeyHandle& key,
                                              std::string_view algorithm, std::string_view key_name,
                                              std::uint32_t legacy_key_spec, std::uint32_t flags) {
    thread_error.reset();
    const std::shared_ptr<Provider> owner = find_provider(provider);
    if (!owner) return fail(NTE_INVALID_HANDLE, "The key storage provider handle is not valid.");
    if (algorithm != ecdsa_p256_algorithm)
        return fail(NTE_NOT_SUPPORTED, "The algorithm \"" + std::string(algorithm) + "\" is not supported.");
    if (!is_valid_key_name(key_name)) return fail(NTE_INVALID_PARAMETER, "The key name is not valid.");
    if (legacy_key_spec != 0)
        return fail(NTE_INVALID_PARAMETER, "Legacy key specifications are not supported.");
    // Overwriting or machine-wide keys are not offered: stored keys are never replaced.
    if (flags != 0) return fail(NTE_BAD_FLAGS, "Unsupported flags for creating a key.");

    // Touches no file and does not look for an existing key of that name; finalize_key settles
    // that when it publishes the file. Until then the key is not finalized, so exporting or
    // signing with it gives NTE_BAD_KEY_STATE.
    auto created = std::make_shared<Key>();
    created->folder = owner->folder;
    created->name = std::string(key_name);
    key = add_key(std::move(created));
    return STATUS_OK;
}

Status SoftwareKeyStore::set_property(KeyHandle key, std::string_view property,
                                      std::span<const std::uint8_t> value, std::uint32_t flags) {
    thread_error.reset();
    const std::shared_ptr<Key> target = find_key(key);
    if (!target) return fail(NTE_INVALID_HANDLE, "The key handle is not valid.");
    if (property != export_policy_property)
        return fail(NTE_NOT_SUPPORTED,
                    "The key property \"" + std::string(property) + "\" is not supported.");
    if (value.size() != 4) return fail(NTE_INVALID_PARAMETER, "The export policy must be a 4-byte value.");
    if (flags != 0) return fail(NTE_BAD_FLAGS, "Unsupported flags for setting a key property.");
    std::lock_guard lock(target->mutex);
    if (target->finalized) return fail(NTE_BAD_KEY_STATE, "The export policy of a stored key cannot change.");
    // The bytes are read as little-endian: {1, 0, 0, 0} becomes 1.
    target->export_policy = std::uint32_t{value[0]} | (std::uint32_t{value[1]} << 8) |
                            (std::uint32_t{value[2]} << 16) | (std::uint32_t{value[3]} << 24);
    return STATUS_OK;
}

Status SoftwareKeyStore::finalize_key(KeyHandle key, std::uint32_t flags) {
    thread_error.reset();
    const std::shared_ptr<Key> target = find_key(key);
    if (!target) return fail(NTE_INVALID_HANDLE, "The key handle is not valid.");
    if (flags != 0) return fail(NTE_BAD_FLAGS, "Unsupported flags for finalizing a key.");
    // Held through generation and all file work, so of two threads finalizing the same handle the
    // second waits and then finds the key finalized. Any early return below leaves it unfinalized,
    // so the call can be repeated.
    std::lock_guard lock(target->mutex);
    if (target->finalized) return fail(NTE_BAD_KEY_STATE, "The key is already finalized.");

    Pkey generated(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!generated) return fail(NTE_FAIL, "The key pair could not be generated.");
    SecretBytes text;
    {
        // The PEM text is written without a cipher, as load_key refuses to supply a password. The
        // inner scope frees the BIO as soon as its text has been copied out.
        Bio bio(BIO_new(BIO_s_mem()));
        if (!bio ||
            PEM_write_bio_PrivateKey(bio.get(), generated.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
            return fail(NTE_FAIL, "The key could not be encoded.");
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio.get(), &data);
        text.bytes.assign(data, data + size);
        // The BIO holds its own copy of the key text, which SecretBytes does not cover, so it is
        // wiped separately.
        OPENSSL_cleanse(data, static_cast<std::size_t>(size));
    }

    if (const Status status = make_folders(target->folder); failed(status)) return status;
    const std::filesystem::path file = target->file();
    // The temporary file lies in the key folder itself, because neither a hard link nor a rename
    // can cross file systems.
    const std::filesystem::path temporary = target->folder / temporary_name(target->name);
    {
        // O_EXCL makes an existing file of that name an error instead of writing into it, and the
        // mode gives access to the owner alone from the moment the file exists.
        Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.get() < 0)
            return fail(NTE_FAIL,
                        "The key " + file.string() + " cannot be created: " + errno_text(errno) + ".");
        Status status = write_all(fd.get(), text.bytes.data(), text.bytes.size(), file);
        // The content has to reach the disk before the file gets its final name. Otherwise a crash
        // could leave an empty or partial key there, which load_key would report as damaged and
        // which is never replaced.
        if (!failed(status) && ::fsync(fd.get()) != 0)
            status =
                fail(NTE_FAIL, "The key " + file.string() + " cannot be written: " + errno_text(errno) + ".");
        // Closed by hand because close() can report a late write error that the destructor would
        // ignore. The descriptor is released first so it is not closed twice.
        if (!failed(status) && ::close(fd.release()) != 0)
            status =
                fail(NTE_FAIL, "The key " + file.string() + " cannot be written: " + errno_text(errno) + ".");
        if (failed(status)) {
            ::unlink(temporary.c_str());
            return status;
        }
    }

    const int error = publish_without_replacing(temporary, file);
    if (error == EEXIST) {
        // Another creator stored the key first: use theirs, so that every
        // creator ends up with the one stored key.
        Pkey stored;
        // The generated pair is dropped in this case. The adopted key comes from a file, so its
        // curve is not checked here; curve_info looks at it on each use.
        if (const Status status = load_key(target->folder, file, stored); failed(status)) return status;
        target->pkey = std::move(stored);
    } else if (error != 0) {
        return fail(NTE_FAIL, "The key " + file.string() + " cannot be stored: " + errno_text(error) + ".");
    } else {
        sync_folder(target->folder);
        target->pkey = std::move(generated);
    }
    target->finalized = true;
    return STATUS_OK;
}

Status SoftwareKeyStore::export_key(KeyHandle key, std::string_view blob_type, std::span<std::uint8_t> output,
                                    std::uint32_t& result_size, std::uint32_t flags) {
    thread_error.reset();
    const std::shared_ptr<Key> target = find_key(key);
    if (!target) return fail(NTE_INVALID_HANDLE, "The key handle is not valid.");
    if (blob_type != ecc_public_blob_type)
        return fail(NTE_NOT_SUPPORTED, "Only the public key can be exported, as \"ECCPUBLICBLOB\".");
    if (flags != 0) return fail(NTE_BAD_FLAGS, "Unsupported flags for exporting a key.");
    std::lock_guard lock(target->mutex);
    if (!target->finalized) return fail(NTE_BAD_KEY_STATE, "The key is not finalized.");

    CurveInfo curve{};
    if (const Status status = curve_info(target->pkey.get(), curve); failed(status)) return status;
    // Two 4-byte header fields and the two coordinates: 72 bytes for P-256, 104 for P-384 and 140
    // for P-521.
    const std::uint32_t needed = 8 + 2 * curve.coordinate_bytes;
    // Set before the buffer is checked, so a caller whose buffer is too small still learns the
    // size it needs.
    result_size = needed;
    if (output.data() == nullptr) return STATUS_OK;
    if (output.size() < needed)
        return fail(NTE_BUFFER_TOO_SMALL, "The buffer is too small for the public key.");

    // OpenSSL allocates both numbers and the Bn owners free them. A pointer that stays null shows
    // that the coordinate could not be read.
    BIGNUM* raw_x = nullptr;
    BIGNUM* raw_y = nullptr;
    EVP_PKEY_get_bn_param(target->pkey.get(), OSSL_PKEY_PARAM_EC_PUB_X, &raw_x);
    EVP_PKEY_get_bn_param(target->pkey.get(), OSSL_PKEY_PARAM_EC_PUB_Y, &raw_y);
    const Bn x(raw_x);
    const Bn y(raw_y);
    if (!x || !y) return fail(NTE_BAD_KEY, "The public point of the key cannot be read.");

    // Writes the lowest byte first whatever the byte order of the machine: 0x31534345 becomes 45
    // 43 53 31.
    const auto put_le32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) output[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put_le32(0, curve.magic);
    put_le32(4, curve.coordinate_bytes);
    const int length = static_cast<int>(curve.coordinate_bytes);
    // Pads with leading zeros to the full width, so an X that needs only 31 bytes still fills 32.
    // For P-256, X takes bytes 8 to 39 and Y bytes 40 to 71.
    if (BN_bn2binpad(x.get(), output.data() + 8, length) != length ||
        BN_bn2binpad(y.get(), output.data() + 8 + length, length) != length)
        return fail(NTE_BAD_KEY, "The public point of the key cannot be read.");
    return STATUS_OK;
}

Status SoftwareKeyStore::sign_hash(KeyHandle key, std::span<const std::uint8_t> digest,
                                   std::span<std::uint8_t> signature, std::uint32_t& result_size,
                                   std::uint32_t flags) {
    thread_error.reset();
    const std::shared_ptr<Key> target = find_key(key);
    if (!target) return fail(NTE_INVALID_HANDLE, "The key handle is not valid.");
    if ((flags & ~NCRYPT_SILENT_FLAG) != 0) return fail(NTE_BAD_FLAGS, "Unsupported flags for signing.");
    if (digest.empty()) return fail(NTE_INVALID_PARAMETER, "There is no hash to sign.");
    std::lock_guard lock(target->mutex);
    if (!target->finalized) return fail(NTE_BAD_KEY_STATE, "The key is not finalized.");

    CurveInfo curve{};
    if (const Status status = curve_info(target->pkey.get(), curve); failed(status)) return status;
    // Here r and s have no header before them: 64 bytes for P-256, 96 for P-384 and 132 for P-521.
    // The size query works as in export_key and makes no signature.
    const std::uint32_t needed = 2 * curve.coordinate_bytes;
    result_size = needed;
    if (signature.data() == nullptr) return STATUS_OK;
    if (signature.size() < needed)
        return fail(NTE_BUFFER_TOO_SMALL, "The buffer is too small for the signature.");

    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_from_pkey(nullptr, target->pkey.get(), nullptr), EVP_PKEY_CTX_free);
    // OpenSSL returns ECDSA signatures in DER form, whose length varies. The first call gives an
    // upper bound for the buffer; the second signs and sets der_size to the length actually used.
    std::size_t der_size = 0;
    if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
        EVP_PKEY_sign(context.get(), nullptr, &der_size, digest.data(), digest.size()) != 1)
        return fail(NTE_FAIL, "The hash could not be signed.");
    std::vector<std::uint8_t> der(der_size);
    if (EVP_PKEY_sign(context.get(), der.data(), &der_size, digest.data(), digest.size()) != 1)
        return fail(NTE_FAIL, "The hash could not be signed.");

    // d2i_ECDSA_SIG moves the pointer it is given, so it gets a separate cursor.
    const unsigned char* cursor = der.data();
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> parsed(
        d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der_size)), ECDSA_SIG_free);
    if (!parsed) return fail(NTE_FAIL, "The signature could not be decoded.");
    const int length = static_cast<int>(curve.coordinate_bytes);
    // DER drops leading zeros and may add a sign byte, so both numbers are written again at a
    // fixed width. They still belong to the parsed signature and are not freed here.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(parsed.get()), signature.data(), length) != length ||
        BN_bn2binpad(ECDSA_SIG_get0_s(parsed.get()), signature.data() + length, length) != length)
        return fail(NTE_FAIL, "The signature could not be encoded.");
    return STATUS_OK;
}

Status SoftwareKeyStore::free_key(KeyHandle key) {
    thread_error.reset();
    std::shared_ptr<Key> released;  // destroyed outside the table lock
    {
        std::lock_guard lock(mutex_);
        const auto found = keys_.find(static_cast<std::uintptr_t>(key));
        if (found == keys_.end()) return fail(NTE_INVALID_HANDLE, "The key handle is not valid.");
        // Another thread may still be using the key; it holds its own reference, so the key is
        // destroyed when the last one goes.
        released = std::move(found->second);
        keys_.erase(found);
    }
    return STATUS_OK;
}

Status SoftwareKeyStore::free_provider(ProviderHandle provider) {
    thread_error.reset();
    std::lock_guard lock(mutex_);
    // Keys opened through this provider stay usable, since each has its own copy of the folder
    // path.
    if (providers_.erase(static_cast<std::uintptr_t>(provider)) == 0)
        return fail(NTE_INVALID_HANDLE, "The key storage provider handle is not valid.");
    return STATUS_OK;
}

// Hands out a copy and does not clear the description, so reading it twice gives the same text.
std::optional<std::string> SoftwareKeyStore::thread_error_description() { return thread_error; }

std::optional<std::string> SoftwareKeyStore::message_table_text(Status status) {
    return standard_status_description(status);
}

KeyStore& default_key_store() {
    // Built on first use, which C++ makes safe when several threads arrive at once. All callers
    // share this one handle table.
    static SoftwareKeyStore store;
    return store;
}

}  // namespace trellik::device_key
