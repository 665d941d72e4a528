// The command bridge protocol; see bridge.h for its invariants.
#include "bridge.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <boost/json.hpp>
#include <stdexcept>

namespace trellik::shell {

namespace json = boost::json;

// Makes the token, writes it into the page script and compares it with the one in each message
// that comes back. The same token string must go to bridge_script and to answer_bridge_message, or
// each call is rejected. The script's invoke sends a JSON text; answer_bridge_message parses it,
// checks admission, calls the dispatcher and turns the outcome into a reply that settles the
// page's promise. No state is kept here, so the caller holds the token.
std::string new_bridge_token() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        throw std::runtime_error("no random bytes for the bridge token");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    token.reserve(2 * sizeof bytes);
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 0x0f];
    }
    OPENSSL_cleanse(bytes, sizeof bytes);
    return token;
}

bool token_matches(std::string_view expected, std::string_view presented) {
    // An empty expected token matches nothing, not even a message without a token, which is
    // presented as an empty string. The sizes must agree before the comparison because
    // CRYPTO_memcmp reads the same number of bytes from both.
    if (expected.empty() || expected.size() != presented.size()) {
        return false;
    }
    return CRYPTO_memcmp(expected.data(), presented.data(), expected.size()) == 0;
}

namespace {

BridgeReply reject(std::string text) { return BridgeReply{false, std::move(text)}; }

std::string not_allowed(std::string_view command) {
    if (command.empty()) {
        return "command not allowed";
    }
    return "command " + std::string(command) + " not allowed";
}

}  // namespace

// Both string views taken from the message point into parsed, which therefore has to outlive the
// dispatch call.
BridgeReply answer_bridge_message(std::string_view message, std::string_view token, bool view_on_app_origin,
                                  const CommandDispatcher& dispatch) {
    boost::system::error_code ec;
    json::value parsed = json::parse(message, ec);
    // A parse error and a JSON value that is not an object both leave call null; command and token
    // then stay empty and the message is rejected at the admission check.
    const json::object* call = (!ec && parsed.is_object()) ? &parsed.as_object() : nullptr;

    // The command is read before admission so that the rejection can name it; nothing is run at
    // this point.
    std::string_view command;
    if (call != nullptr) {
        if (const json::value* name = call->if_contains("command"); name != nullptr && name->is_string()) {
            command = name->get_string();
        }
    }

    std::string_view presented;
    if (call != nullptr) {
        if (const json::value* t = call->if_contains("token"); t != nullptr && t->is_string()) {
            presented = t->get_string();
        }
    }
    // Admission comes before the check for a missing command name, so a caller without the token
    // gets the same kind of refusal whatever else is wrong with its message.
    if (!view_on_app_origin || !token_matches(token, presented)) {
        return reject(not_allowed(command));
    }
    if (command.empty()) {
        return reject("invalid command call: the command name is missing");
    }

    // Absent arguments are an empty argument object; anything else is passed
    // on as it came and judged by the dispatcher.
    std::string args_json = "{}";
    // A call without args passes {} to the dispatcher, while an explicit null arrives as the text
    // null.
    if (const json::value* args = call->if_contains("args"); args != nullptr) {
        args_json = json::serialize(*args);
    }

    CommandOutcome outcome;
    // An exception derived from std::exception becomes a rejection here, so the page still gets
    // its answer.
    try {
        outcome = dispatch(command, args_json);
    } catch (const std::exception& e) {
        return reject("command " + std::string(command) + " failed: " + e.what());
    }
    switch (outcome.kind) {
        case CommandOutcome::Kind::ok:
            return BridgeReply{true, std::move(outcome.text)};
        case CommandOutcome::Kind::not_found:
            // The dispatcher's own text is replaced here, whereas an error outcome keeps it.
            return reject("command " + std::string(command) + " not found");
        case CommandOutcome::Kind::error:
            break;
    }
    return reject(std::move(outcome.text));
}

ShellFeature requested_shell_feature(std::string_view message, std::string_view token,
                                     bool view_on_app_origin) {
    if (!view_on_app_origin) {
        return ShellFeature::none;
    }
    boost::system::error_code ec;
    json::value parsed = json::parse(message, ec);
    if (ec || !parsed.is_object()) {
        return ShellFeature::none;
    }
    const json::object& call = parsed.as_object();
    const json::value* feature = call.if_contains("feature");
    const json::value* presented = call.if_contains("token");
    if (feature == nullptr || !feature->is_string() || presented == nullptr || !presented->is_string() ||
        call.contains("command") || !token_matches(token, presented->get_string())) {
        return ShellFeature::none;
    }
    return feature->get_string() == "print" ? ShellFeature::print : ShellFeature::none;
}

std::string bridge_script(std::string_view token, std::string_view backend_origin) {
    // Everything the call path needs is captured before any page script runs,
    // so later changes to globals cannot see the token or redirect the call.
    std::string script = R"JS((() => {
  'use strict';
  const token = '@TOKEN@';
  const handler = window.webkit.messageHandlers.@HANDLER@;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const PromiseCtor = Promise;
  const thenOf = PromiseCtor.prototype.then;
  const dispatch = window.dispatchEvent.bind(window);
  const EventCtor = Event;
  const toText = (value) => (value !== null && typeof value === 'object' && typeof value.message === 'string')
    ? value.message : String(value);
  function invoke(command, args, options) {
    let message;
    try {
      message = stringify({ token, command: String(command), args: args === undefined ? {} : args });
    } catch (error) {
      return PromiseCtor.reject(toText(error));
    }
    return thenOf.call(post(message),
      (value) => (typeof value === 'string' ? value : String(value)),
      (error) => { throw toText(error); });
  }
  function print() {
    // WebKit fires beforeprint and afterprint around the printout it makes;
    // a dialog that was cancelled or failed makes none, so the page hears
    // afterprint from here then.
    const settle = (answer) => { if (answer !== 'printed') dispatch(new EventCtor('afterprint')); };
    thenOf.call(post(stringify({ token, feature: 'print' })), settle, () => settle(''));
  }
  Object.defineProperty(window, 'print',
    { value: print, writable: false, configurable: false, enumerable: true });
  const backendUrl = @BACKEND@;
  if (backendUrl !== '') {
    Object.defineProperty(window, '__TRELLIK_BACKEND_URL__',
      { value: backendUrl, writable: false, configurable: false, enumerable: true });
  }
  Object.defineProperty(window, '__TRELLIK_INSTALLED_APP__',
    { value: true, writable: false, configurable: false, enumerable: true });
  Object.defineProperty(window, '__TRELLIK__',
    { value: Object.freeze({ invoke }), writable: false, configurable: false, enumerable: true });
})();
)JS";
    auto replace = [&script](std::string_view key, std::string_view value) {
        std::size_t at = script.find(key);
        script.replace(at, key.size(), value);
    };
    replace("@TOKEN@", token);
    replace("@HANDLER@", kBridgeHandlerName);
    // A JSON string is a JS string literal; the origin was checked at start anyway.
    replace("@BACKEND@", json::serialize(json::string(backend_origin)));
    return script;
}

}  // namespace trellik::shell
