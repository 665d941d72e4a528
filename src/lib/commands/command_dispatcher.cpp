// Routes the page's native commands to the device key operations; see
// command_dispatcher.h. Argument errors are worded like the shell's own
// refusals: "invalid args `message` for command `…`: …".
#include "commands/command_dispatcher.h"

#include <boost/json.hpp>

#include <charconv>
#include <exception>
#include <new>

#include "device_key/enrollment.h"

namespace trellik {
namespace {

// Turns a command name and JSON text into a CommandAnswer by matching the name, decoding arguments
// where the command takes them, and calling the device key operation. Signing passes through
// read_string_argument first, which either yields the message or fills in a refusal that is
// returned as it is. Results of the operations keep their text and gain only a kind, and standard
// exceptions thrown on the way become error answers.
constexpr std::string_view public_key_command = "enrollment_public_key";
constexpr std::string_view sign_command = "sign_enrollment_challenge";

// Both outcomes share one text field, so the kind alone tells the caller whether it holds a result
// or an error message.
CommandAnswer from_result(device_key::TextResult result) {
    return {result.ok ? CommandAnswer::Kind::ok : CommandAnswer::Kind::error, std::move(result.text)};
}

CommandAnswer argument_error(std::string_view key, std::string_view command, std::string_view reason) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += reason;
    return {CommandAnswer::Kind::error, std::move(text)};
}

// How a JSON value that should have been a string is named in the error.
std::string describe_value(const boost::json::value& value) {
    switch (value.kind()) {
        case boost::json::kind::null:
            return "null";
        case boost::json::kind::bool_:
            return std::string("boolean `") + (value.get_bool() ? "true" : "false") + "`";
        // Boost.JSON uses uint64 for integers above the signed 64-bit range; both kinds print as
        // plain digits.
        case boost::json::kind::int64:
        case boost::json::kind::uint64:
            return "integer `" + boost::json::serialize(value) + "`";
        case boost::json::kind::double_: {
            // The shortest exact form of a double needs at most 24 characters, so 32 always
            // suffice and the to_chars error code need not be checked. For example, -1.5 prints as
            // -1.5.
            char digits[32];
            const auto end = std::to_chars(digits, digits + sizeof digits, value.get_double()).ptr;
            return "floating point `" + std::string(digits, end) + "`";
        }
        case boost::json::kind::array:
            return "sequence";
        case boost::json::kind::object:
            return "map";
        case boost::json::kind::string:
            return "string";
    }
    return "value";
}

// Reads args_json[key] as a string, or explains why it cannot.
bool read_string_argument(std::string_view command, std::string_view args_json, std::string_view key,
                          std::string& out, CommandAnswer& refusal) {
    boost::system::error_code error;
    const boost::json::value args = boost::json::parse(args_json, error);
    // Must come before the type check: after a failed parse args is null, and the refusal would
    // wrongly speak of a null value instead of invalid JSON.
    if (error) {
        refusal = argument_error(key, command, "the arguments are not valid JSON: " + error.message());
        return false;
    }
    if (!args.is_object()) {
        refusal = argument_error(key, command,
                                 "invalid type: " + describe_value(args) + ", expected an argument object");
        return false;
    }
    // Keys are compared exactly, so "Message" counts as missing. A key that is present with the
    // value null passes this step and is refused below as a wrong type.
    const boost::json::value* value = args.as_object().if_contains(key);
    if (!value) {
        refusal = argument_error(
            key, command, "command " + std::string(command) + " missing required key " + std::string(key));
        return false;
    }
    if (!value->is_string()) {
        refusal =
            argument_error(key, command, "invalid type: " + describe_value(*value) + ", expected a string");
        return false;
    }
    const boost::json::string& text = value->get_string();
    // Copied by length rather than as a C string, so a NUL decoded from the JSON stays part of the
    // message that is signed.
    out.assign(text.data(), text.size());
    return true;
}

}  // namespace

CommandAnswer dispatch_command(std::string_view command, std::string_view args_json) {
    return dispatch_command(command, args_json, device_key::default_key_store());
}

CommandAnswer dispatch_command(std::string_view command, std::string_view args_json,
                               device_key::KeyStore& store) {
    // A failure of any kind is an answer to the page, never an exception into the shell.
    try {
        // args_json is not looked at for this command, so even text that is not JSON is accepted.
        if (command == public_key_command) return from_result(device_key::enrollment_public_key(store));
        if (command == sign_command) {
            std::string message;
            CommandAnswer refusal{CommandAnswer::Kind::error, {}};
            // Decoding happens before the store is used; moving it after the operation would let a
            // refused call open or create a key.
            if (!read_string_argument(command, args_json, "message", message, refusal)) return refusal;
            return from_result(device_key::sign_enrollment_challenge(store, message));
        }
        // The text stays empty because the caller words this refusal itself.
        return {CommandAnswer::Kind::not_found, {}};
    } catch (const std::bad_alloc&) {
        // This handler has to precede the std::exception one, because bad_alloc derives from it
        // and would otherwise be reported with the general wording.
        return {CommandAnswer::Kind::error,
                "Out of memory while running the command `" + std::string(command) + "`"};
    } catch (const std::exception& error) {
        return {CommandAnswer::Kind::error,
                "The command `" + std::string(command) + "` failed: " + std::string(error.what())};
    }
}

}  // namespace trellik
