// The command bridge protocol: admission (token and origin), decoding of the
// page's message, and how dispatcher answers reach the page.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "bridge.h"

namespace trellik::shell {
namespace {

// Sends raw message texts from tables of cases through the bridge functions and checks both the
// reply to the page and what reached the dispatcher. The helpers call() and feature() build the
// JSON, and a FakeDispatcher stands behind the bridge and keeps the last call it received. Each
// message case gets a fresh dispatcher, so nothing recorded carries over to the next one. The
// tests at the end check the generated script text and the token functions directly.
const std::string kToken(64, 'a');

struct Call {
    std::string command;
    std::string args_json;
};

// Answers like the program's dispatcher and records what it was asked.
struct FakeDispatcher {
    // Empty until the callable first runs. That empty state is how the tests show that a refused
    // message never got through.
    std::optional<Call> last;
    CommandDispatcher fn() {
        // The callable captures this, so the FakeDispatcher must outlive every copy of it.
        return [this](std::string_view command, std::string_view args) -> CommandOutcome {
            // The views are copied into owning strings because the tests read the record after the
            // call has returned. Recording comes before the branches so that a command that throws
            // is still seen as dispatched.
            last = Call{std::string(command), std::string(args)};
            if (command == "enrollment_public_key") return {CommandOutcome::Kind::ok, "PEM"};
            if (command == "sign_enrollment_challenge")
                return {CommandOutcome::Kind::error, "Invalid enrollment challenge"};
            if (command == "explode") throw std::runtime_error("boom");
            // The text is empty here, so the command name in the expected "command
            // Enrollment_public_key not found" has to be added by the bridge.
            return {CommandOutcome::Kind::not_found, ""};
        };
    }
};

struct MessageCase {
    const char* name;
    std::string message;
    bool on_app_origin;
    bool fulfilled;
    // The command's result when fulfilled is true, otherwise the error text.
    std::string text;
    std::optional<std::string> dispatched_args;  // nullopt: the dispatcher must not be reached
};

// Test logs name a case rather than dumping its bytes.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

// Builds a message by pasting the parts together without escaping, so token and command must not
// hold quotes or backslashes. args_member is a whole JSON member with its own leading comma:
// R"(,"args":7)" ends the message in ,"args":7}. Left empty, the message has no args at all.
std::string call(std::string_view token, std::string_view command, std::string_view args_member = "") {
    return R"({"token":")" + std::string(token) + R"(","command":")" + std::string(command) + "\"" +
           std::string(args_member) + "}";
}

class BridgeMessage : public testing::TestWithParam<MessageCase> {};

TEST_P(BridgeMessage, IsAnsweredAsExpected) {
    const MessageCase& c = GetParam();
    FakeDispatcher dispatcher;
    BridgeReply reply = answer_bridge_message(c.message, kToken, c.on_app_origin, dispatcher.fn());
    EXPECT_EQ(reply.fulfilled, c.fulfilled);
    EXPECT_EQ(reply.text, c.text);
    if (c.dispatched_args) {
        // A fatal check, because the next line dereferences the optional.
        ASSERT_TRUE(dispatcher.last.has_value());
        EXPECT_EQ(dispatcher.last->args_json, *c.dispatched_args);
    } else {
        EXPECT_FALSE(dispatcher.last.has_value());
    }
}

// As long as kToken and different only in the last character, so neither a length check nor a
// comparison of the beginning is enough to refuse it.
const std::string kWrongToken = std::string(63, 'a') + "b";

// The expected texts show how far each message got. If it is not a JSON object, no name can be
// read and the reply is the bare "command not allowed"; if the token or origin is wrong, the reply
// names the command; an admitted message without a string command gets the "invalid command call"
// text. None of these reach the dispatcher. truncated_json keeps 40 characters: 10 for {"token":"
// and 30 of the token, so it breaks off inside that string.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeMessage,
    testing::Values(
        MessageCase{"success", call(kToken, "enrollment_public_key", R"(,"args":{})"), true, true, "PEM",
                    "{}"},
        MessageCase{"absent_args_are_an_empty_object", call(kToken, "enrollment_public_key"), true, true,
                    "PEM", "{}"},
        MessageCase{"args_passed_on", call(kToken, "sign_enrollment_challenge", R"(,"args":{"message":"m"})"),
                    true, false, "Invalid enrollment challenge", R"({"message":"m"})"},
        MessageCase{"non_object_args_passed_on", call(kToken, "sign_enrollment_challenge", R"(,"args":7)"),
                    true, false, "Invalid enrollment challenge", "7"},
        MessageCase{"unknown_command", call(kToken, "Enrollment_public_key"), true, false,
                    "command Enrollment_public_key not found", "{}"},
        MessageCase{"dispatcher_throws", call(kToken, "explode"), true, false, "command explode failed: boom",
                    "{}"},
        MessageCase{"wrong_token", call(kWrongToken, "enrollment_public_key"), true, false,
                    "command enrollment_public_key not allowed", std::nullopt},
        MessageCase{"short_token", call(kToken.substr(0, 32), "enrollment_public_key"), true, false,
                    "command enrollment_public_key not allowed", std::nullopt},
        MessageCase{"empty_token", call("", "enrollment_public_key"), true, false,
                    "command enrollment_public_key not allowed", std::nullopt},
        MessageCase{"no_token", R"({"command":"enrollment_public_key"})", true, false,
                    "command enrollment_public_key not allowed", std::nullopt},
        MessageCase{"token_not_a_string", R"({"token":1,"command":"enrollment_public_key"})", true, false,
                    "command enrollment_public_key not allowed", std::nullopt},
        MessageCase{"view_off_app_origin", call(kToken, "enrollment_public_key"), false, false,
                    "command enrollment_public_key not allowed", std::nullopt},
        MessageCase{"not_json", "enrollment_public_key", true, false, "command not allowed", std::nullopt},
        MessageCase{"empty_message", "", true, false, "command not allowed", std::nullopt},
        MessageCase{"json_array", "[1,2]", true, false, "command not allowed", std::nullopt},
        MessageCase{"truncated_json", call(kToken, "enrollment_public_key").substr(0, 40), true, false,
                    "command not allowed", std::nullopt},
        MessageCase{"command_missing", R"({"token":")" + kToken + "\"}", true, false,
                    "invalid command call: the command name is missing", std::nullopt},
        MessageCase{"command_not_a_string", R"({"token":")" + kToken + R"(","command":5})", true, false,
                    "invalid command call: the command name is missing", std::nullopt}),
    [](const testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

struct FeatureCase {
    const char* name;
    std::string message;
    bool on_app_origin;
    // The value none stands for a refused message as well as for one that asks for no known
    // feature.
    ShellFeature feature;
};

void PrintTo(const FeatureCase& c, std::ostream* os) { *os << c.name; }

class ShellFeatureRequest : public testing::TestWithParam<FeatureCase> {};

TEST_P(ShellFeatureRequest, IsRecognisedOnlyWhenAdmitted) {
    const FeatureCase& c = GetParam();
    EXPECT_EQ(requested_shell_feature(c.message, kToken, c.on_app_origin), c.feature);
}

// Pastes its parts in unescaped, as call() does.
std::string feature(std::string_view token, std::string_view name) {
    return R"({"token":")" + std::string(token) + R"(","feature":")" + std::string(name) + "\"}";
}

// Feature names are case-sensitive, so "Print" gives none. A message that holds both a command and
// a feature also gives none, even with the right token and origin.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShellFeatureRequest,
    testing::Values(
        FeatureCase{"print", feature(kToken, "print"), true, ShellFeature::print},
        FeatureCase{"wrong_token", feature(kWrongToken, "print"), true, ShellFeature::none},
        FeatureCase{"off_app_origin", feature(kToken, "print"), false, ShellFeature::none},
        FeatureCase{"unknown_feature", feature(kToken, "Print"), true, ShellFeature::none},
        FeatureCase{"a_command_call", call(kToken, "enrollment_public_key"), true, ShellFeature::none},
        FeatureCase{"command_and_feature", R"({"token":")" + kToken + R"(","command":"x","feature":"print"})",
                    true, ShellFeature::none},
        FeatureCase{"not_json", "print", true, ShellFeature::none}),
    [](const testing::TestParamInfo<FeatureCase>& info) { return std::string(info.param.name); });

TEST(BridgeScript, GivesThePageItsBackendOnlyWhenThereIsOne) {
    std::string with = bridge_script(kToken, "https://yard.example.com:8443");
    EXPECT_NE(with.find(R"(const backendUrl = "https://yard.example.com:8443";)"), std::string::npos);
    EXPECT_NE(with.find("'__TRELLIK_BACKEND_URL__'"), std::string::npos);
    // Without a backend the constant is still declared, as an empty string, so script code that
    // reads it finds a defined name.
    EXPECT_NE(bridge_script(kToken, "").find(R"(const backendUrl = "";)"), std::string::npos);
    // The value cannot end the string it is written into.
    EXPECT_NE(bridge_script(kToken, "\"; alert(1); \"").find(R"(const backendUrl = "\"; alert(1); \"";)"),
              std::string::npos);
}

TEST(BridgeToken, Is256RandomBitsInHex) {
    std::string a = new_bridge_token();
    std::string b = new_bridge_token();
    // 64 hex digits of 4 bits each make 256 bits.
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Two random 256-bit values are equal so rarely that a failure here means the generator
    // repeats itself.
    EXPECT_NE(a, b);
}

TEST(BridgeToken, MatchesOnlyTheSameNonEmptyText) {
    EXPECT_TRUE(token_matches(kToken, kToken));
    EXPECT_FALSE(token_matches(kToken, kWrongToken));
    // A text that merely begins with the token must not match.
    EXPECT_FALSE(token_matches(kToken, kToken + "a"));
    // Equal but empty texts must not match, or an unset token would admit a message that carries
    // an empty one.
    EXPECT_FALSE(token_matches("", ""));
}

}  // namespace
}  // namespace trellik::shell
