// The desktop web-view shell: our own layer over WebKitGTK with GTK 3. It
// opens the one main window, serves the page from the app origin
// trellik://app under the security policy, carries page calls of the
// program's commands to the dispatcher, keeps the web view's storage across
// runs and runs the event loop until the window closes.
//
// Only this module includes GTK or WebKit; what it serves and what the
// commands do come in through ShellServices.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge.h"
#include "host_config.h"

namespace trellik::shell {

// One answer of the app origin.
struct PageAnswer {
    bool found = false;  // false: the request is answered with an error naming the path
    std::string content_type;
    std::shared_ptr<const std::string> body;  // shared with the page bundle's cache
    bool is_html = false;                     // HTML answers carry the security policy
    std::vector<std::string> script_sources;  // hash tokens added to script-src for this document
};

struct ShellServices {
    std::function<PageAnswer(std::string_view url_path)> serve;
    CommandDispatcher dispatch;
};

inline constexpr int kExitStartFailure = 101;

// Runs the shell; returns the process exit status: 0 when the user closed the
// main window, kExitStartFailure when no display could be opened or the web
// view could not start.
int run_shell(const HostConfig& config, const ShellServices& services);

}  // namespace trellik::shell
