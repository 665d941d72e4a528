// The software key store through the device key operations: where the key
// lives, that it is made once even under racing creators, and that a stored
// file is never replaced, whatever it holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <filesystem>
#include <set>
#include <thread>

#include "device_key/enrollment.h"
#include "device_key/software_key_store.h"
#include "test_support.h"

namespace trellik::device_key {
namespace {

using testing::TempDataHome;

// Drives the store through sign_enrollment_challenge and enrollment_public_key, which create the
// key on first use, then checks both the returned texts and what lies on disk. A TempDataHome is
// built before the first key operation of a test, because the store finds its folder through
// XDG_DATA_HOME. Two tests race creators, one with threads and one with forked processes, and
// compare the public keys they get; the last two call the store's own methods with raw handles.
const std::string message = std::string(challenge_prefix) + "\"n\"]";

// Keeps the permission bits plus set-user-ID, set-group-ID and sticky, and drops the file type, so
// a plain 0600 file compares equal to 0600. The check is an EXPECT because ASSERT works only in
// functions returning void.
unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::set<std::string> folder_entries(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename());
    return names;
}

TEST(SoftwareKeyStore, FirstUseStoresOnePrivateKeyFile) {
    TempDataHome home;
    SoftwareKeyStore store;
    const TextResult signature = sign_enrollment_challenge(store, message);
    ASSERT_TRUE(signature.ok) << signature.text;

    EXPECT_EQ(mode_of(home.path() / "trellik"), 0700u);
    EXPECT_EQ(mode_of(home.key_folder()), 0700u);
    EXPECT_EQ(mode_of(home.key_file()), 0600u);
    EXPECT_EQ(folder_entries(home.key_folder()), std::set<std::string>{home.key_file().filename()});

    // Snapshot taken after signing has created the key; the comparison at the end shows that
    // reading the public key did not change the file.
    const std::string stored = testing::read_file(home.key_file());
    const TextResult pem = enrollment_public_key(store);
    ASSERT_TRUE(pem.ok);
    EXPECT_TRUE(testing::verify_enrollment_signature(pem.text, message, signature.text));
    EXPECT_EQ(testing::read_file(home.key_file()), stored);
}

TEST(SoftwareKeyStore, KeyFolderFollowsTheEnvironment) {
    TempDataHome home;  // restores XDG_DATA_HOME afterwards
    // TempDataHome puts back only XDG_DATA_HOME, so HOME is saved here. The value is copied into a
    // string because the setenv calls below may invalidate the pointer from getenv.
    const char* home_now = std::getenv("HOME");
    const std::optional<std::string> saved_home =
        home_now ? std::optional<std::string>(home_now) : std::nullopt;
    struct Case {
        const char* xdg;  // null: unset
        const char* home;
        std::optional<std::filesystem::path> expected;
    };
    // An empty or relative XDG_DATA_HOME counts as unset and falls back to HOME: "relative/data"
    // with /home/u gives /home/u/.local/share/trellik/keys. An empty HOME gives no folder at all.
    const Case cases[] = {
        {"/data/u", "/home/u", "/data/u/trellik/keys"},
        {nullptr, "/home/u", "/home/u/.local/share/trellik/keys"},
        {"", "/home/u", "/home/u/.local/share/trellik/keys"},
        {"relative/data", "/home/u", "/home/u/.local/share/trellik/keys"},
        {nullptr, "", std::nullopt},
    };
    for (const Case& c : cases) {
        if (c.xdg)
            ::setenv("XDG_DATA_HOME", c.xdg, 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        ::setenv("HOME", c.home, 1);
        EXPECT_EQ(user_key_folder(), c.expected) << (c.xdg ? c.xdg : "(unset)");
    }
    if (saved_home)
        ::setenv("HOME", saved_home->c_str(), 1);
    else
        ::unsetenv("HOME");
}

TEST(SoftwareKeyStore, EachDataFolderHasItsOwnKey) {
    // One store serves both folders, so the test passes only if the folder is looked up when a key
    // is used, not fixed when the store is constructed.
    SoftwareKeyStore store;
    std::string first;
    {
        TempDataHome home;
        first = enrollment_public_key(store).text;
    }
    TempDataHome other;
    const TextResult second = enrollment_public_key(store);
    ASSERT_TRUE(second.ok);
    // A P-256 public key is 91 bytes of DER, or 124 Base64 characters. Two line ends make that
    // 126, and the BEGIN and END lines add 27 and 25, which gives 178.
    EXPECT_EQ(first.size(), 178u);
    EXPECT_NE(first, second.text);
}

TEST(SoftwareKeyStore, RacingThreadsEndWithOneKey) {
    TempDataHome home;
    constexpr int threads = 8;
    SoftwareKeyStore shared_store;
    std::barrier start(threads);
    std::vector<TextResult> results(threads);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&, i] {
            // Half share one store, half use their own, as separate programs would.
            SoftwareKeyStore own_store;
            KeyStore& store = i % 2 == 0 ? static_cast<KeyStore&>(shared_store) : own_store;
            // Holds each worker until all eight have built their stores, so that the first-use
            // creations overlap as much as possible.
            start.arrive_and_wait();
            results[i] = enrollment_public_key(store);
        });
    }
    // The joins come before the first ASSERT: returning early with a joinable thread would end the
    // process through std::terminate.
    for (auto& worker : workers) worker.join();
    for (const TextResult& result : results) {
        ASSERT_TRUE(result.ok) << result.text;
        EXPECT_EQ(result.text, results[0].text);
    }
    EXPECT_EQ(folder_entries(home.key_folder()), std::set<std::string>{home.key_file().filename()});
    EXPECT_EQ(enrollment_public_key(shared_store).text, results[0].text);
}

TEST(SoftwareKeyStore, RacingProcessesEndWithOneKey) {
    TempDataHome home;
    constexpr int children = 4;
    // Start signal: nothing is written to this pipe. The children block in read until the last
    // write end is closed, which is why each child first closes its own copy of go[1].
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<std::pair<pid_t, int>> started;  // pid, read end of its answer
    for (int i = 0; i < children; ++i) {
        int answer[2];
        ASSERT_EQ(::pipe(answer), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit rather than return, so the TempDataHome destructor does
        // not run in it and remove the folder the others are using.
        if (pid == 0) {
            ::close(go[1]);
            char byte;
            static_cast<void>(::read(go[0], &byte, 1));  // wait until every child exists
            SoftwareKeyStore store;
            const TextResult signature = sign_enrollment_challenge(store, message);
            const TextResult pem = enrollment_public_key(store);
            const std::string reply = signature.text + "\n" + pem.text;
            const bool ok =
                signature.ok && pem.ok &&
                ::write(answer[1], reply.data(), reply.size()) == static_cast<ssize_t>(reply.size());
            ::_exit(ok ? 0 : 1);
        }
        ::close(answer[1]);
        // The parent has closed its copy of the write end, so later children do not inherit it and
        // reading this answer ends when its child exits.
        started.emplace_back(pid, answer[0]);
    }
    ::close(go[0]);
    ::close(go[1]);  // EOF releases all children at once

    std::set<std::string> public_keys;
    for (const auto& [pid, fd] : started) {
        std::string reply;
        char buffer[512];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            reply.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // No early return: every child is reaped before the folder goes away.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // The signature is Base64url and holds no line end, so the first one separates it from the
        // PEM, which has several of its own.
        const std::size_t split = reply.find('\n');
        if (split == std::string::npos) continue;
        const std::string signature = reply.substr(0, split);
        const std::string pem = reply.substr(split + 1);
        EXPECT_TRUE(testing::verify_enrollment_signature(pem, message, signature));
        public_keys.insert(pem);
    }
    EXPECT_EQ(public_keys.size(), 1u);
    SoftwareKeyStore store;
    EXPECT_EQ(enrollment_public_key(store).text, *public_keys.begin());
    EXPECT_EQ(folder_entries(home.key_folder()), std::set<std::string>{home.key_file().filename()});
}

// A stored file that is not a usable P-256 key makes both operations fail,
// and is left exactly as it was: no key is ever created over it.
TEST(SoftwareKeyStore, UnusableKeyFilesFailAndStayUntouched) {
    const std::string p256 = testing::private_key_pem("P-256");
    struct Case {
        const char* name;
        std::string content;
        std::string public_key_error;  // "{file}" stands for the key file path
        std::string signing_error;
    };
    const std::string damaged = "The key {file} is damaged or is not a private key. (0x80090005)";
    const std::string not_ec = "The stored key is not an elliptic-curve key. (0x8009000A)";
    // The P-384 key is an elliptic-curve key, so it gets past the checks that stop the others and
    // fails later, differently in each operation: its signature takes 2 x 48 = 96 bytes where
    // P-256 needs 64. The RSA key is readable key data of the wrong type, hence 0x8009000A and not
    // 0x80090005.
    const Case cases[] = {
        {"empty", "", damaged, damaged},
        {"truncated", p256.substr(0, p256.size() / 2), damaged, damaged},
        {"last byte damaged", p256.substr(0, 100) + "!" + p256.substr(101), damaged, damaged},
        {"not a key", "hello, world\n", damaged, damaged},
        {"public key only", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", damaged, damaged},
        {"password-protected key", testing::private_key_pem("P-256 encrypted"), damaged, damaged},
        {"P-384 key", testing::private_key_pem("P-384"), std::string(unexpected_public_key_format_text),
         "The buffer is too small for the signature. (0x80090028)"},
        {"RSA key", testing::private_key_pem("RSA:2048"), not_ec, not_ec},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDataHome home;
        testing::write_file(home.key_file(), c.content);
        // Each case has its own folder, so the file path is known only here. Texts without the
        // six-character placeholder come back unchanged.
        const auto expected = [&](std::string text) {
            if (const auto at = text.find("{file}"); at != std::string::npos)
                text.replace(at, 6, home.key_file().string());
            return text;
        };
        SoftwareKeyStore store;
        const TextResult pem = enrollment_public_key(store);
        const TextResult signature = sign_enrollment_challenge(store, message);
        EXPECT_FALSE(pem.ok);
        EXPECT_EQ(pem.text, expected(c.public_key_error));
        EXPECT_FALSE(signature.ok);
        EXPECT_EQ(signature.text, expected(c.signing_error));
        EXPECT_EQ(testing::read_file(home.key_file()), c.content);
        EXPECT_EQ(folder_entries(home.key_folder()), std::set<std::string>{home.key_file().filename()});
    }
}

TEST(SoftwareKeyStore, OnlyThePublicKeyCanBeExported) {
    TempDataHome home;
    SoftwareKeyStore store;
    ASSERT_TRUE(enrollment_public_key(store).ok);
    const OpenKeyResult opened = open_enrollment_key(store);
    ASSERT_TRUE(opened.key.has_value()) << opened.error;
    for (const char* blob_type :
         {"ECCPRIVATEBLOB", "PKCS8_PRIVATEKEY", "ECCFULLPRIVATEBLOB", "eccpublicblob"}) {
        std::uint32_t size = 0;
        // Far larger than a P-256 key blob, so a refusal cannot come from a short buffer. The
        // lower-case name in the list shows that blob types are compared case-sensitively.
        std::vector<std::uint8_t> buffer(4096);
        EXPECT_EQ(store.export_key(opened.key->key(), blob_type, buffer, size, 0), NTE_NOT_SUPPORTED)
            << blob_type;
        EXPECT_EQ(size, 0u);
    }
}

TEST(SoftwareKeyStore, FreedHandlesAreRefused) {
    TempDataHome home;
    SoftwareKeyStore store;
    ProviderHandle provider{};
    ASSERT_EQ(store.open_storage_provider(provider, software_provider_name, 0), STATUS_OK);
    KeyHandle key{};
    // This key exists in memory only. It is freed before finalize_key is tried, so no file may
    // appear.
    ASSERT_EQ(store.create_persisted_key(provider, key, ecdsa_p256_algorithm, device_key_name, 0, 0),
              STATUS_OK);
    EXPECT_EQ(store.free_key(key), STATUS_OK);
    EXPECT_EQ(store.free_key(key), NTE_INVALID_HANDLE);
    EXPECT_EQ(store.finalize_key(key, 0), NTE_INVALID_HANDLE);
    EXPECT_EQ(store.free_provider(provider), STATUS_OK);
    EXPECT_EQ(store.free_provider(provider), NTE_INVALID_HANDLE);
    EXPECT_FALSE(std::filesystem::exists(home.key_file()));  // never finalized, never stored
}

}  // namespace
}  // namespace trellik::device_key
