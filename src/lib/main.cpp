// The trellik program: builds the host configuration on a thread with an
// 8 MiB stack, then hands it, the page bundle and the command dispatcher to
// the shell, which runs until the main window is closed.
//
// The program reads one argument, --version (prints the version and exits).
// The backend it talks to, a private certificate authority for it and
// whether WebKit composites the page come from its settings files (see
// settings/app_settings.h; TRELLIK_CA_FILE in the environment overrides the
// authority); everything else is compiled in.
// Settings files in error do not stop the program: its window shows which file
// and line are wrong, and it connects nowhere. Other start-up failures end the
// process with status 101 and one line on standard error, never a dialog.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <variant>

#include "bundle/page_bundle.h"
#include "commands/command_dispatcher.h"
#include "host_config.h"
#include "large_stack_thread.h"
#include "settings/app_settings.h"
#include "settings/error_page.h"
#include "shell.h"

namespace {

// A start-up failure: one line on standard error, then status 101.
int fatal(const std::string& message) {
    std::fprintf(stderr, "trellik: %s\n", message.c_str());
    return trellik::shell::kExitStartFailure;
}

trellik::shell::PageAnswer serve_page(std::string_view url_path) {
    trellik::shell::PageAnswer answer;
    std::optional<trellik::bundle::ServedFile> file =
        trellik::bundle::serve(trellik::bundle::embedded_bundle(), url_path);
    if (!file) {
        return answer;
    }
    answer.found = true;
    answer.content_type = std::string(file->content_type);
    answer.body = std::move(file->body);
    answer.is_html = file->is_html;
    answer.script_sources = std::move(file->script_sources);
    return answer;
}

#ifdef TRELLIK_TEST_BUILD
// Test builds only: TRELLIK_TEST_PAGE_DIR=/absolute/folder serves the app
// origin from that folder instead of the page bundle, so that a page built
// apart (the map benchmark's harness) runs in the real window, under the real
// security policy. A path that is not a file of the folder gets its
// index.html; a path with a ".." segment gets nothing.
trellik::shell::PageAnswer serve_from_folder(const std::filesystem::path& folder, std::string_view url_path) {
    trellik::shell::PageAnswer answer;
    std::string relative(url_path);
    while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
    std::filesystem::path path = folder / relative;
    for (const auto& part : std::filesystem::path(relative)) {
        if (part == "..") return answer;
    }
    std::error_code ec;
    if (relative.empty() || !std::filesystem::is_regular_file(path, ec)) path = folder / "index.html";
    std::ifstream in(path, std::ios::binary);
    if (!in) return answer;
    std::ostringstream body;
    body << in.rdbuf();
    answer.found = true;
    answer.content_type = std::string(trellik::bundle::content_type_for(path.string()));
    answer.is_html = answer.content_type == trellik::bundle::kHtmlContentType;
    answer.body = std::make_shared<const std::string>(std::move(body).str());
    return answer;
}
#endif

trellik::shell::CommandOutcome dispatch(std::string_view command, std::string_view args_json) {
    trellik::CommandAnswer answer = trellik::dispatch_command(command, args_json);
    using Kind = trellik::shell::CommandOutcome::Kind;
    switch (answer.kind) {
        case trellik::CommandAnswer::Kind::ok:
            return {Kind::ok, std::move(answer.text)};
        case trellik::CommandAnswer::Kind::not_found:
            return {Kind::not_found, std::move(answer.text)};
        case trellik::CommandAnswer::Kind::error:
            break;
    }
    return {Kind::error, std::move(answer.text)};
}

// The compiled-in settings with the settings files' backend and authority;
// files in error leave no backend at all, and `error_page` set.
trellik::BuildSettings settings_with_files(std::string& error_page) {
    trellik::BuildSettings build = trellik::compiled_build_settings();
    trellik::settings::SettingsResult files =
        trellik::settings::load_app_settings({build.backend_origin, "", build.compositing});
    if (auto* error = std::get_if<trellik::settings::SettingsError>(&files)) {
        std::fprintf(stderr, "trellik: settings: %s; connecting to no server\n", error->text().c_str());
        error_page = trellik::settings::settings_error_page(*error);
        build.backend_origin.clear();
        return build;
    }
    const auto& resolved = std::get<trellik::settings::AppSettings>(files);
    build.backend_origin = resolved.backend_origin;
    build.ca_file = resolved.ca_file;
    build.compositing = resolved.compositing;
    return build;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("trellik %s\n", TRELLIK_VERSION);
        return 0;
    }
    std::optional<trellik::HostConfig> config;
    std::string failure;
    std::string error_page;
    bool started = trellik::run_on_large_stack(trellik::kConfigStackBytes, [&] {
        try {
            config = trellik::build_host_config(settings_with_files(error_page));
            // The bundle's table is part of the configuration: without its
            // entry document there is nothing to show.
            if (!trellik::bundle::serve(trellik::bundle::embedded_bundle(), "/")) {
                throw std::runtime_error("the page bundle has no entry document");
            }
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    if (!started) {
        return fatal("unable to create thread with 8MiB stack");
    }
    if (!config) {
        return fatal("cannot build the host configuration: " + failure);
    }

    trellik::shell::ShellServices services{serve_page, dispatch};
#ifdef TRELLIK_TEST_BUILD
    if (const char* folder = std::getenv("TRELLIK_TEST_PAGE_DIR"); folder != nullptr && folder[0] == '/') {
        services.serve = [root = std::filesystem::path(folder)](std::string_view path) {
            return serve_from_folder(root, path);
        };
    }
#endif
    if (!error_page.empty()) {
        // Every path of the app origin answers with the error page; the page
        // bundle, and with it every connection, stays unused.
        auto body = std::make_shared<const std::string>(std::move(error_page));
        services.serve = [body](std::string_view) {
            trellik::shell::PageAnswer answer;
            answer.found = true;
            answer.content_type = "text/html; charset=utf-8";
            answer.body = body;
            answer.is_html = true;
            return answer;
        };
    }
    return trellik::shell::run_shell(*config, services);
}
