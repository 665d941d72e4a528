// The command dispatcher: names, argument decoding and refusals, and that the
// device key operations' texts pass through unchanged.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/command_dispatcher.h"
#include "device_key/enrollment.h"
#include "device_key/software_key_store.h"
#include "fault_injecting_key_store.h"
#include "test_support.h"

namespace trellik {
namespace {

using device_key::testing::Call;
using device_key::testing::FaultInjectingKeyStore;
using device_key::testing::TempDataHome;
using Kind = CommandAnswer::Kind;

// Sends command names and JSON argument texts through the dispatcher and compares the kind and
// text of each answer. Most tests pass a fault-injecting store wrapped around a software store,
// which lets them see whether the key store was called at all, or make it fail on request. The key
// files land in the fixture's temporary folder, so a test can also check what was or was not
// created on disk. The last test leaves the injected store out and goes through the default one.
constexpr std::string_view sign = "sign_enrollment_challenge";
constexpr std::string_view public_key = "enrollment_public_key";

// Member order matters: home redirects the data folder before the stores are built, and software
// must exist before store, which keeps a reference to it. Destruction runs in reverse, so the
// folder is removed last. GoogleTest builds a new fixture for each test, so call counts and
// injected failures do not carry over.
class Dispatcher : public ::testing::Test {
  protected:
    TempDataHome home;
    device_key::SoftwareKeyStore software;
    FaultInjectingKeyStore store{software};
};

TEST_F(Dispatcher, RefusesBadArgumentsBeforeTouchingTheKeyStore) {
    const std::string head = "invalid args `message` for command `sign_enrollment_challenge`: ";
    struct Case {
        const char* args;
        std::string expected;  // full text, or its start when it ends in "…"
    };
    // Covers each refusal in the order the decoder checks: JSON syntax, an object at the top
    // level, the key being present, and the value being a string. The entry with the byte FF is
    // well-formed apart from that byte, which is not valid UTF-8, so the parser has to reject it.
    const Case cases[] = {
        {"{}", head + "command sign_enrollment_challenge missing required key message"},
        {R"({"Message":"[\"trellik-device-v1\","})",
         head + "command sign_enrollment_challenge missing required key message"},
        {R"({"message":5})", head + "invalid type: integer `5`, expected a string"},
        {R"({"message":-1.5})", head + "invalid type: floating point `-1.5`, expected a string"},
        {R"({"message":true})", head + "invalid type: boolean `true`, expected a string"},
        {R"({"message":null})", head + "invalid type: null, expected a string"},
        {R"({"message":["[\"trellik-device-v1\","]})", head + "invalid type: sequence, expected a string"},
        {R"({"message":{}})", head + "invalid type: map, expected a string"},
        {R"("[\"trellik-device-v1\",")", head + "invalid type: string, expected an argument object"},
        {"[]", head + "invalid type: sequence, expected an argument object"},
        {"", head + "the arguments are not valid JSON: …"},
        {R"({"message":"unterminated)", head + "the arguments are not valid JSON: …"},
        {"{\"message\":\"[\\\"trellik-device-v1\\\",\xFF\"}", head + "the arguments are not valid JSON: …"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const CommandAnswer answer = dispatch_command(sign, c.args, store);
        EXPECT_EQ(answer.kind, Kind::error);
        // The ellipsis is three bytes in UTF-8, hence the 3 cut off before comparing the start.
        // Only the JSON errors use it, because their ending is the parser's own wording.
        if (c.expected.ends_with("…"))
            EXPECT_TRUE(answer.text.starts_with(c.expected.substr(0, c.expected.size() - 3))) << answer.text;
        else
            EXPECT_EQ(answer.text, c.expected);
        // The fixture store is shared by all cases, so a call made by an earlier case would keep
        // failing this check in later ones.
        EXPECT_FALSE(store.key_store_touched());
    }
    EXPECT_FALSE(std::filesystem::exists(home.key_folder()));
}

TEST_F(Dispatcher, OtherNamesAreNotFound) {
    using namespace std::literals;
    // The sv suffix keeps the length of the literal, so the name ending in NUL really differs from
    // the command; converting from a plain pointer would stop at the NUL and match it. The last
    // name is a function of the device key code, but not a command.
    for (const std::string_view name :
         {"Enrollment_Public_Key"sv, "SIGN_ENROLLMENT_CHALLENGE"sv, "enrollment_public_key "sv,
          "sign_enrollment_challenge\0"sv, ""sv, "open_enrollment_key"sv}) {
        // The arguments would suit the signing command, so the answer can depend on nothing but
        // the name.
        const CommandAnswer answer =
            dispatch_command(name, R"({"message":"[\"trellik-device-v1\","})", store);
        EXPECT_EQ(answer.kind, Kind::not_found) << name;
    }
    EXPECT_FALSE(store.key_store_touched());
}

TEST_F(Dispatcher, PublicKeyIgnoresItsArguments) {
    // This first call creates the key in the empty folder; the later ones must return the same
    // text, whatever arguments they carry.
    const CommandAnswer first = dispatch_command(public_key, "{}", store);
    ASSERT_EQ(first.kind, Kind::ok) << first.text;
    EXPECT_EQ(first.text.size(), 178u);
    for (const char* args : {R"({"message":5,"other":[1]})", "", "not json"}) {
        const CommandAnswer again = dispatch_command(public_key, args, store);
        EXPECT_EQ(again.kind, Kind::ok);
        EXPECT_EQ(again.text, first.text);
    }
}

TEST_F(Dispatcher, SignsTheDecodedMessageBytes) {
    // JSON escapes decode to UTF-8 bytes (and a NUL), which are what is signed.
    const std::string args = R"({"other":1,"message":"[\"trellik-device-v1\",\"\u00e9\u0000\"]"})";
    // The expected bytes are built by hand: the escape for é becomes C3 A9, and the NUL is added
    // as a counted string because a literal would end there. The extra key "other" in the
    // arguments has to be ignored.
    const std::string bytes =
        std::string(device_key::challenge_prefix) + "\"\xC3\xA9" + std::string(1, '\0') + "\"]";
    const CommandAnswer signature = dispatch_command(sign, args, store);
    ASSERT_EQ(signature.kind, Kind::ok) << signature.text;
    // Asked for after signing, so the signature verifies only if both commands use the same stored
    // key.
    const CommandAnswer pem = dispatch_command(public_key, "{}", store);
    EXPECT_TRUE(device_key::testing::verify_enrollment_signature(pem.text, bytes, signature.text));
}

TEST_F(Dispatcher, PassesOperationErrorsThroughUnchanged) {
    struct Case {
        std::string_view command;
        const char* args;
        std::string expected;
    };
    // Opening the provider fails for every case below. The first two still report an invalid
    // challenge, which shows that the message is checked before the store is opened; a single
    // leading space is enough to be refused.
    store.failures[Call::open_provider] = device_key::NTE_FAIL;
    store.failure_description = "Provider unavailable.";
    // When the store fails, the expected text is the injected description followed by the status
    // in hexadecimal, and it is the same for both commands.
    const Case cases[] = {
        {sign, R"({"message":""})", "Invalid enrollment challenge"},
        {sign, R"({"message":" [\"trellik-device-v1\","})", "Invalid enrollment challenge"},
        {sign, R"({"message":"[\"trellik-device-v1\","})", "Provider unavailable. (0x80090020)"},
        {public_key, "{}", "Provider unavailable. (0x80090020)"},
    };
    for (const Case& c : cases) {
        const CommandAnswer answer = dispatch_command(c.command, c.args, store);
        EXPECT_EQ(answer.kind, Kind::error);
        EXPECT_EQ(answer.text, c.expected);
    }
}

TEST_F(Dispatcher, DefaultKeyStoreUsesTheUsersDataFolder) {
    // Uses the overload without a store argument, so the fixture's own stores play no part; the
    // key still lands in the temporary folder because that is where XDG_DATA_HOME points.
    const CommandAnswer answer = dispatch_command(sign, R"({"message":"[\"trellik-device-v1\",1]"})");
    ASSERT_EQ(answer.kind, Kind::ok) << answer.text;
    EXPECT_TRUE(std::filesystem::exists(home.key_file()));
}

}  // namespace
}  // namespace trellik
