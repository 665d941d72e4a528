// The device key operations over the software key store (in a private data
// folder), with faults injected between the logic and the store.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "device_key/enrollment.h"
#include "device_key/software_key_store.h"
#include "fault_injecting_key_store.h"
#include "test_support.h"

namespace trellik::device_key {
namespace {

using testing::Call;
using testing::FaultInjectingKeyStore;
using testing::TempDataHome;

// Runs the two public operations, signing a challenge and reading the public key, through a chain:
// the fault-injecting wrapper forwards to the software store, which keeps its key file under the
// temporary data home. A test sets failures or overrides on the wrapper before the call, then
// reads the result text and the recorded calls and frees. Table tests build a new wrapper for each
// case, so counts start at zero, but the software store and its key file are shared by all cases
// of one test. The final test checks text formatting alone and needs no store.
const std::string prefix(challenge_prefix);

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The member order matters: the data home is set up before the stores and torn down after them,
// and the wrapper refers to software, which cannot be copied and so must be constructed first.
class Enrollment : public ::testing::Test {
  protected:
    TempDataHome home;
    SoftwareKeyStore software;
    FaultInjectingKeyStore store{software};

    bool key_exists() const { return std::filesystem::exists(home.key_file()); }

    // For one call that opened both handles.
    void expect_all_freed_key_first() const {
        EXPECT_TRUE(store.open_keys.empty());
        EXPECT_TRUE(store.open_providers.empty());
        // The whole list is compared, and the wrapper never clears it. This check therefore holds
        // only after the first operation on a store; a second one would append another "key" and
        // "provider".
        EXPECT_EQ(store.frees, (std::vector<std::string>{"key", "provider"}));
    }
};

TEST_F(Enrollment, ChallengeIsCheckedBeforeTheKeyStore) {
    struct Case {
        const char* name;
        std::string message;
        bool valid;
    };
    // The table below writes this length as the literal 21, for example 4096 - 21 filler bytes to
    // land exactly on the limit. If the prefix changed length, those rows would no longer test the
    // boundary, so the test stops here.
    ASSERT_EQ(prefix.size(), 21u);
    const Case cases[] = {
        {"empty", "", false},
        {"prefix without its comma", prefix.substr(0, 20), false},
        {"exactly the prefix", prefix, true},
        {"leading blank", " " + prefix, false},
        {"byte-order mark", "\xEF\xBB\xBF" + prefix, false},
        {"tag in other case", "[\"Trellik-Device-V1\",", false},
        {"4,096 bytes", prefix + std::string(4096 - 21, 'x'), true},
        {"4,097 bytes", prefix + std::string(4097 - 21, 'x'), false},
        {"1 MiB", prefix + std::string(1 << 20, 'x'), false},
        // "é" is two bytes: 21 + 2 * 2037 + 1 = 4,096 bytes in 2,059 characters
        {"non-ASCII within 4,096 bytes", prefix + repeat("\xC3\xA9", 2037) + "x", true},
        {"non-ASCII over 4,096 bytes", prefix + repeat("\xC3\xA9", 2038), false},
        // Nothing after the prefix is read: these bytes are signed as received.
        {"NUL bytes after the prefix", prefix + std::string("\0\"x\0]", 5), true},
        {"invalid UTF-8 after the prefix", prefix + "\xFF\xC3(\"]", true},
        {"typical challenge", prefix + R"("nonce-123","device-abc",1767225600000])", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new wrapper for each case makes key_store_touched() speak of this message only; a
        // valid case before it would otherwise have left its calls behind.
        FaultInjectingKeyStore observed{software};
        const TextResult result = sign_enrollment_challenge(observed, c.message);
        EXPECT_EQ(result.ok, c.valid);
        if (!c.valid) {
            EXPECT_EQ(result.text, invalid_challenge_text);
            EXPECT_FALSE(observed.key_store_touched());
            continue;
        }
        // A 64-byte signature encodes to 86 characters without padding: 63 bytes give 84, and the
        // last byte gives 2 more. The alphabet check below also excludes '=', '+' and '/'.
        ASSERT_EQ(result.text.size(), 86u);
        EXPECT_EQ(
            result.text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
        // The first valid case creates the key and later ones open the same file, so the public
        // key read here belongs to the signature just made. It is read from software directly,
        // past the wrapper.
        const TextResult pem = enrollment_public_key(software);
        ASSERT_TRUE(pem.ok) << pem.text;
        EXPECT_TRUE(testing::verify_enrollment_signature(pem.text, c.message, result.text));
    }
}

TEST_F(Enrollment, InvalidChallengeCreatesNoKey) {
    EXPECT_FALSE(sign_enrollment_challenge(store, " " + prefix).ok);
    // The folder is checked rather than the key file, so even preparing the place for a key counts
    // as a failure.
    EXPECT_FALSE(std::filesystem::exists(home.key_folder()));
}

TEST_F(Enrollment, FirstSignatureCreatesTheKeyThatThePublicKeyThenShows) {
    const std::string message = prefix + "\"abc\"]";
    const TextResult signature = sign_enrollment_challenge(store, message);
    ASSERT_TRUE(signature.ok) << signature.text;
    EXPECT_EQ(store.calls[Call::create_key], 1);
    EXPECT_EQ(store.calls[Call::set_property], 1);  // the export policy, before finalizing
    EXPECT_TRUE(key_exists());
    // This must come before the public key calls below, which add their own entries to the list of
    // frees.
    expect_all_freed_key_first();

    const TextResult first = enrollment_public_key(store);
    const TextResult second = enrollment_public_key(store);
    ASSERT_TRUE(first.ok) << first.text;
    EXPECT_EQ(first.text, second.text);
    EXPECT_EQ(first.text.size(), 178u);
    // Still one creation after three operations: both public key calls opened the stored key.
    EXPECT_EQ(store.calls[Call::create_key], 1);
    EXPECT_TRUE(testing::verify_enrollment_signature(first.text, message, signature.text));
    // A signature over other bytes must not verify: the whole message is hashed.
    EXPECT_FALSE(testing::verify_enrollment_signature(first.text, message + " ", signature.text));
}

TEST_F(Enrollment, OnlyAMissingKeyLeadsToCreation) {
    struct Case {
        Status open_status;
        bool creates;
    };
    // The injected status stands in for the real result of opening. The first case stores a key
    // file, so in the second the creation meets a name that is already taken and must still end in
    // success. The other statuses must not lead to creation, because a key that exists but cannot
    // be opened is not a missing key.
    const Case cases[] = {
        {NTE_NOT_FOUND, true}, {NTE_BAD_KEYSET, true},         {NTE_PERM, false},
        {NTE_BAD_DATA, false}, {to_status(0x80070005), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.open_status);
        FaultInjectingKeyStore observed{software};
        observed.failures[Call::open_key] = c.open_status;
        const TextResult result = enrollment_public_key(observed);
        EXPECT_EQ(result.ok, c.creates) << result.text;
        EXPECT_EQ(observed.calls[Call::create_key], c.creates ? 1 : 0);
        EXPECT_TRUE(observed.open_keys.empty());
        EXPECT_TRUE(observed.open_providers.empty());
    }
}

// Each failing key store call ends the operation with its system error text,
// and every handle opened so far is freed, key before provider.
TEST_F(Enrollment, KeyStoreFailuresGiveTheSystemErrorTextAndFreeEveryHandle) {
    enum class Operation { public_key, sign };
    struct Case {
        const char* name;
        Operation operation;
        Call failing;
        Status status;
        std::optional<std::string> description;
        std::string expected;
        std::vector<std::string> frees;
    };
    const std::vector<std::string> none;
    const std::vector<std::string> provider_only{"provider"};
    const std::vector<std::string> key_then_provider{"key", "provider"};
    // The order of the rows matters. Creation, export policy and finalizing are reached only while
    // no key file exists, and no row up to "finalize" leaves one. The "export" row finalizes a key
    // before it fails, so "sign" then opens a stored key. A row that needs a missing key must
    // stand before "export". The expected frees follow from how far the call got: a failed open or
    // creation yields no key handle, so only the provider is freed, while a failure from the
    // export policy onward frees both.
    const Case cases[] = {
        {"provider", Operation::public_key, Call::open_provider, NTE_FAIL, "Provider unavailable.\r\n \t",
         "Provider unavailable. (0x80090020)", none},
        {"open key, table text", Operation::sign, Call::open_key, NTE_PERM, std::nullopt,
         "Access to the key was denied. (0x80090010)", provider_only},
        {"open key, no text at all", Operation::public_key, Call::open_key, to_status(0x8000000A),
         std::nullopt, "0x8000000A", provider_only},
        {"blank description falls back to the table", Operation::public_key, Call::open_key, NTE_BAD_DATA,
         " \n", "The key data is not valid. (0x80090005)", provider_only},
        {"create", Operation::sign, Call::create_key, NTE_EXISTS, "Exists", "Exists (0x8009000F)",
         provider_only},
        {"export policy", Operation::public_key, Call::set_property, NTE_NOT_SUPPORTED, "No policy",
         "No policy (0x80090029)", key_then_provider},
        {"finalize", Operation::sign, Call::finalize, NTE_NO_MEMORY, std::nullopt,
         "There is not enough memory for the operation. (0x8009000E)", key_then_provider},
        {"export", Operation::public_key, Call::export_key, NTE_BAD_TYPE, "Not an ECC key",
         "Not an ECC key (0x8009000A)", key_then_provider},
        {"sign", Operation::sign, Call::sign_hash, to_status(0x80090030), "The device is locked.",
         "The device is locked. (0x80090030)", key_then_provider},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultInjectingKeyStore observed{software};
        observed.failures[c.failing] = c.status;
        // Without a description the text comes from the message table, and without that the
        // hexadecimal number stands alone. A description of blanks only counts as none.
        observed.failure_description = c.description;
        const TextResult result = c.operation == Operation::sign
                                      ? sign_enrollment_challenge(observed, prefix + "1]")
                                      : enrollment_public_key(observed);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.text, c.expected);
        EXPECT_EQ(observed.frees, c.frees);
        EXPECT_TRUE(observed.open_keys.empty());
        EXPECT_TRUE(observed.open_providers.empty());
    }
}

TEST_F(Enrollment, AKeyThatWasNeverFinalizedIsCreatedAgainNextTime) {
    // The wrapper answers this call itself, so the software store never finalizes the key and no
    // file appears.
    store.failures[Call::finalize] = NTE_FAIL;
    EXPECT_FALSE(enrollment_public_key(store).ok);
    EXPECT_FALSE(key_exists());

    store.failures.clear();
    const TextResult result = enrollment_public_key(store);
    EXPECT_TRUE(result.ok) << result.text;
    // The count covers both attempts on this wrapper: the first key was dropped unfinished, and
    // the second attempt had to create again.
    EXPECT_EQ(store.calls[Call::create_key], 2);
    EXPECT_TRUE(key_exists());
}

TEST_F(Enrollment, FailuresToFreeAreIgnored) {
    // The wrapper still passes the free on to the software store and only replaces the returned
    // status, so the handles are really released while the operation sees a failure.
    store.failures[Call::free_key] = NTE_INVALID_HANDLE;
    store.failures[Call::free_provider] = NTE_INVALID_HANDLE;
    EXPECT_TRUE(enrollment_public_key(store).ok);
    EXPECT_TRUE(sign_enrollment_challenge(store, prefix).ok);
}

TEST_F(Enrollment, BlobsOtherThanP256GiveUnexpectedPublicKeyFormat) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> blob;
        std::optional<std::uint32_t> written;
    };
    // The export call itself succeeds in each row, so the refusal must come from checking the
    // blob. The last row has a well-formed blob: the size query reports 72 bytes, but the call
    // that fills the buffer reports 64, and the smaller number has to be noticed.
    const Case cases[] = {
        {"empty", {}, std::nullopt},
        {"71 bytes", testing::ecc_public_blob(ecdsa_public_p256_magic, 32, 71), std::nullopt},
        {"73 bytes", testing::ecc_public_blob(ecdsa_public_p256_magic, 32, 73), std::nullopt},
        {"magic of P-384", testing::ecc_public_blob(ecdsa_public_p384_magic, 32, 72), std::nullopt},
        {"coordinate length 31", testing::ecc_public_blob(ecdsa_public_p256_magic, 31, 72), std::nullopt},
        {"P-384 key", testing::ecc_public_blob(ecdsa_public_p384_magic, 48, 104), std::nullopt},
        {"export writes less than announced", testing::ecc_public_blob(ecdsa_public_p256_magic, 32, 72), 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FaultInjectingKeyStore observed{software};
        observed.exported_blob = c.blob;
        observed.written_blob_size = c.written;
        const TextResult result = enrollment_public_key(observed);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.text, unexpected_public_key_format_text);
        EXPECT_EQ(observed.frees, (std::vector<std::string>{"key", "provider"}));
    }
}

TEST_F(Enrollment, SignatureSizesOtherThan64AreRefused) {
    // The software store makes a real signature and only the reported size is replaced. Zero is
    // tested too, since an override of 0 is still an override. The sizes 63 and 65 sit on either
    // side of the one accepted length.
    for (const std::uint32_t size : {0u, 63u, 65u, 72u, 96u}) {
        SCOPED_TRACE(size);
        FaultInjectingKeyStore observed{software};
        observed.signature_size = size;
        const TextResult result = sign_enrollment_challenge(observed, prefix);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.text, invalid_signature_length_text);
        EXPECT_EQ(observed.frees, (std::vector<std::string>{"key", "provider"}));
    }
}

TEST(SystemErrorText, FormatsTheStatusAsEightUpperCaseHexDigits) {
    struct Case {
        Status status;
        std::string description;
        std::string expected;
    };
    // Trailing white space is cut and leading white space is kept. When nothing remains, the
    // number appears without parentheses, so " \r\n" with 0xC0000001 gives just "0xC0000001".
    const Case cases[] = {
        {NTE_BAD_KEYSET, "Keyset does not exist\r\n", "Keyset does not exist (0x80090016)"},
        {to_status(0x8000000A), "", "0x8000000A"},
        {to_status(0xC0000001), " \r\n", "0xC0000001"},
        {to_status(0x80000001), "  leading kept", "  leading kept (0x80000001)"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_system_error_text(c.status, c.description), c.expected);
}

}  // namespace
}  // namespace trellik::device_key
