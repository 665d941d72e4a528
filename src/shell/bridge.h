// The command bridge between the page and the native side, as plain
// functions (no GTK or WebKit), so the protocol is tested without a window.
//
// Invariants:
// - Every message gets exactly one answer: fulfilled with a text or rejected
//   with a text. Malformed input is answered, never thrown.
// - A command runs only when the message carries this launch's token and the
//   web view shows a page of the app origin. The token lives in the closure
//   of the script injected into top-level app documents only, so a framed
//   page of another origin, which can post to the same message handler,
//   cannot present it.
// - Wire, page to native: JSON.stringify({token, command, args}).
//   Native to page: the answer text as a JS string.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace trellik::shell {

// What the program's command dispatcher answers for one call.
struct CommandOutcome {
    enum class Kind { ok, error, not_found };
    Kind kind = Kind::error;
    std::string text;
};

using CommandDispatcher = std::function<CommandOutcome(std::string_view command, std::string_view args_json)>;

struct BridgeReply {
    bool fulfilled = false;  // false: the page's promise is rejected with `text`
    std::string text;
};

inline constexpr std::string_view kBridgeHandlerName = "trellik";

// 256 random bits as 64 lower-case hexadecimal characters; one per launch.
std::string new_bridge_token();

// Constant-time in the content of the strings (their lengths are not secret).
bool token_matches(std::string_view expected, std::string_view presented);

// Decodes one message, checks admission and runs the command.
BridgeReply answer_bridge_message(std::string_view message, std::string_view token, bool view_on_app_origin,
                                  const CommandDispatcher& dispatch);

// The script injected at document start into top-level app documents: defines
// the read-only installed-app flag and window.__TRELLIK__.invoke.
std::string bridge_script(std::string_view token);

}  // namespace trellik::shell
