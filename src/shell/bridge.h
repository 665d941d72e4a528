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
// - Wire, page to native: JSON.stringify({token, command, args}) for the
//   program's commands, JSON.stringify({token, feature}) for the shell's own
//   features (printing), which never reach the command dispatcher.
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

// The shell's own features that a page may ask for over the bridge.
enum class ShellFeature { none, print };

// The feature an admitted message ({"token", "feature"}) asks for; `none` for
// a command call, an unknown feature, or a message that is not admitted (the
// caller then answers it with answer_bridge_message, which refuses it).
ShellFeature requested_shell_feature(std::string_view message, std::string_view token,
                                     bool view_on_app_origin);

// The script injected at document start into top-level app documents: defines
// the read-only installed-app flag, window.__TRELLIK__.invoke, the backend
// origin the page is to talk to (__TRELLIK_BACKEND_URL__, left out when
// empty), and a window.print that asks the shell to print. WebKit's own
// window.print waits until no request of the page is in flight, which with
// the live change feed open is minutes; the shell's print starts at once.
// WebKit fires beforeprint and afterprint around the printout; when the
// dialog is cancelled the replacement fires afterprint itself, so a page
// always hears that printing is over.
std::string bridge_script(std::string_view token, std::string_view backend_origin);

}  // namespace trellik::shell
