// The WebKitGTK / GTK 3 side of the shell; see shell.h.
//
// Pieces, in the order a launch meets them: the display, the web context with
// its persistent data folders and the trellik: scheme (registered as secure,
// so the page is a secure context and has crypto.subtle), the main window and
// its web view with the command bridge, then the event loop. Navigation away
// from the app origin and new windows are refused; dialogs, printing and
// downloads are handled here. Automation for WebKitWebDriver exists only in a
// test build (TRELLIK_TEST_BUILD).
#include "shell.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app_origin.h"
#include "download_name.h"
#include "host_config.h"
#include "private_ca.h"
#include "security_policy.h"
#include "shell_icon.h"

namespace trellik::shell {

namespace {

struct Shell {
    const HostConfig& config;
    const ShellServices& services;
    std::string token;
    std::vector<std::string> frame_origins;
    WebKitWebContext* context = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool loaded_once = false;     // the current view has finished a page load
    bool reload_pending = false;  // reloading after a web process crash
    bool printing = false;        // a print asked for by the page is under way
    GtkPrintSettings* last_print_settings =
        nullptr;  // the printer and options chosen last, kept for the next print
    int exit_status = 0;
};

constexpr const char* kReservedPathKey = "trellik-reserved-path";

std::string take_string(gchar* text) {
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
}

std::string entry_uri(const Shell& shell) {
    return shell.config.app_origin + shell.config.main_window.entry_path;
}

void fail_start(Shell& shell, const char* what) {
    std::fprintf(stderr, "trellik: %s\n", what);
    shell.exit_status = kExitStartFailure;
    gtk_main_quit();
}

// --- the app origin -------------------------------------------------------

void finish_with_error(WebKitURISchemeRequest* request, const std::string& message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_app_uri(uri)) {
        finish_with_error(request, std::string(uri) + " is not on the app origin");
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    PageAnswer answer = shell->services.serve(path != nullptr ? path : "/");
    if (!answer.found) {
        finish_with_error(request, std::string("no page file for ") + (path != nullptr ? path : "/"));
        return;
    }

    if (!answer.body) {
        answer.body = std::make_shared<const std::string>();
    }
    auto* body = new std::shared_ptr<const std::string>(std::move(answer.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        (*body)->data(), (*body)->size(),
        [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
    if (answer.is_html) {
        std::string policy =
            render_content_security_policy(shell->config.security_policy, answer.script_sources);
        soup_message_headers_replace(headers, "Content-Security-Policy", policy.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// --- the command bridge ---------------------------------------------------

void start_print(Shell& shell, WebKitScriptMessageReply* reply, JSCContext* context);

gboolean on_bridge_message(WebKitUserContentManager* manager, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    std::string message =
        jsc_value_is_string(value) != FALSE ? take_string(jsc_value_to_string(value)) : std::string();
    // The manager belongs to one view; a message from a view that is no
    // longer the main one, or from a page off the app origin, is refused.
    bool on_origin = false;
    if (shell->view != nullptr && webkit_web_view_get_user_content_manager(shell->view) == manager) {
        const char* uri = webkit_web_view_get_uri(shell->view);
        on_origin = uri != nullptr && is_app_uri(uri);
    }
    if (requested_shell_feature(message, shell->token, on_origin) == ShellFeature::print) {
        start_print(*shell, reply, jsc_value_get_context(value));
        return TRUE;
    }
    BridgeReply answer = answer_bridge_message(message, shell->token, on_origin, shell->services.dispatch);
    if (answer.fulfilled) {
        GBytes* bytes = g_bytes_new(answer.text.data(), answer.text.size());
        JSCValue* text = jsc_value_new_string_from_bytes(jsc_value_get_context(value), bytes);
        webkit_script_message_reply_return_value(reply, text);
        g_object_unref(text);
        g_bytes_unref(bytes);
    } else {
        webkit_script_message_reply_return_error_message(reply, answer.text.c_str());
    }
    return TRUE;
}

// --- navigation, windows, printing ----------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri == nullptr || !is_navigation_allowed(uri, shell->frame_origins)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;  // responses: WebKit shows what it can and downloads the rest
    }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    webkit_print_operation_run_dialog(operation, GTK_WINDOW(shell->window));
    return TRUE;
}

// A print the page asked for through the bridge (its window.print). The
// dialog opens at once, whatever requests of the page are in flight; the
// page's promise is settled once the printout has been made (WebKit renders
// it after the dialog is confirmed, so the page keeps its print layout until
// then) or the dialog was cancelled.
struct PagePrint {
    Shell* shell;
    WebKitScriptMessageReply* reply;
    JSCContext* context;  // where the answer value is made
    WebKitPrintOperation* operation = nullptr;
    std::string error;
};

void finish_page_print(PagePrint* print, bool printed) {
    print->shell->printing = false;
    if (print->error.empty()) {
        JSCValue* done = jsc_value_new_string(print->context, printed ? "printed" : "cancelled");
        webkit_script_message_reply_return_value(print->reply, done);
        g_object_unref(done);
    } else {
        webkit_script_message_reply_return_error_message(print->reply, print->error.c_str());
    }
    webkit_script_message_reply_unref(print->reply);
    g_object_unref(print->context);
    if (print->operation != nullptr) g_object_unref(print->operation);
    delete print;
}

void on_page_print_failed(WebKitPrintOperation*, GError* error, gpointer data) {
    auto* print = static_cast<PagePrint*>(data);
    print->error = error != nullptr && error->message != nullptr ? error->message : "printing failed";
    std::fprintf(stderr, "trellik: printing failed: %s\n", print->error.c_str());
}

void on_page_print_finished(WebKitPrintOperation* operation, gpointer data) {
    auto* print = static_cast<PagePrint*>(data);
    if (GtkPrintSettings* chosen = webkit_print_operation_get_print_settings(operation)) {
        if (print->shell->last_print_settings != nullptr) g_object_unref(print->shell->last_print_settings);
        print->shell->last_print_settings = gtk_print_settings_copy(chosen);
    }
    finish_page_print(print, true);
}

std::filesystem::path download_folder();

// "Print to File" writes into the download folder under the page's title (a
// report names itself there while it prints), never over an existing file.
void suggest_print_file(WebKitPrintOperation* operation, WebKitWebView* view, GtkPrintSettings* last) {
    const char* title = webkit_web_view_get_title(view);
    std::string base = sanitize_download_name(title != nullptr && *title != '\0' ? title : "Trellik");
    std::filesystem::path folder = download_folder();
    std::error_code made;
    std::filesystem::create_directories(folder, made);  // GTK writes into a folder that exists
    std::string name;
    for (int n = 0; n < 10000; ++n) {
        name = numbered_name(base + ".pdf", n);
        std::error_code ec;
        if (!std::filesystem::exists(folder / name, ec)) break;
    }
    GtkPrintSettings* settings = last != nullptr ? gtk_print_settings_copy(last) : gtk_print_settings_new();
    gchar* folder_uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    gchar* file_uri = g_filename_to_uri((folder / name).c_str(), nullptr, nullptr);
    if (folder_uri != nullptr) gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_DIR, folder_uri);
    if (file_uri != nullptr) gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, file_uri);
    g_free(folder_uri);
    g_free(file_uri);
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_BASENAME,
                           name.substr(0, name.size() - 4).c_str());
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    webkit_print_operation_set_print_settings(operation, settings);
    g_object_unref(settings);
}

gboolean run_page_print(gpointer data) {
    auto* print = static_cast<PagePrint*>(data);
    Shell& shell = *print->shell;
    if (shell.view == nullptr || shell.window == nullptr) {
        print->error = "the window is closing";
        finish_page_print(print, false);
        return G_SOURCE_REMOVE;
    }
    print->operation = webkit_print_operation_new(shell.view);
    suggest_print_file(print->operation, shell.view, shell.last_print_settings);
    g_signal_connect(print->operation, "failed", G_CALLBACK(on_page_print_failed), print);
    g_signal_connect(print->operation, "finished", G_CALLBACK(on_page_print_finished), print);
    // Runs the dialog in a loop of its own; the window and the page go on meanwhile.
    if (webkit_print_operation_run_dialog(print->operation, GTK_WINDOW(shell.window)) ==
        WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
        g_signal_handlers_disconnect_by_data(print->operation, print);
        finish_page_print(print, false);
    }
    return G_SOURCE_REMOVE;
}

void start_print(Shell& shell, WebKitScriptMessageReply* reply, JSCContext* context) {
    if (shell.printing) {
        webkit_script_message_reply_return_error_message(reply, "printing is already under way");
        return;
    }
    shell.printing = true;
    // The dialog runs once this message has been answered to WebKit's
    // satisfaction (the reply is kept), not inside the message handler.
    g_idle_add(run_page_print, new PagePrint{&shell, webkit_script_message_reply_ref(reply),
                                             JSC_CONTEXT(g_object_ref(context)), nullptr, ""});
}

// The page's alert, confirm and prompt dialogs are windows of the program's
// own, titled with its name ("Trellik") and placed over the main window,
// instead of WebKit's built-in sheet headed "JavaScript - <address>". The
// page's text and the OK / Cancel answers are kept; closing the dialog
// answers Cancel. The dialog is answered asynchronously, so the event loop
// runs on while it is open. A view under WebDriver (test builds) keeps
// WebKit's dialog, the only one the driver's alert commands can answer.
struct PageDialog {
    WebKitScriptDialog* request;
    GtkWidget* entry;  // prompts only
};

void on_page_dialog_response(GtkDialog* window, gint response, gpointer data) {
    auto* dialog = static_cast<PageDialog*>(data);
    const bool ok = response == GTK_RESPONSE_OK;
    switch (webkit_script_dialog_get_dialog_type(dialog->request)) {
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(dialog->request, ok ? TRUE : FALSE);
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            // A cancelled prompt answers null, which WebKit gives for no text set.
            if (ok)
                webkit_script_dialog_prompt_set_text(dialog->request,
                                                     gtk_entry_get_text(GTK_ENTRY(dialog->entry)));
            break;
        default:
            break;
    }
    webkit_script_dialog_close(dialog->request);
    webkit_script_dialog_unref(dialog->request);
    delete dialog;
    gtk_widget_destroy(GTK_WIDGET(window));
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* request, gpointer data) {
    if (webkit_web_view_is_controlled_by_automation(view)) return FALSE;
    auto* shell = static_cast<Shell*>(data);
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
    const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
    GtkWidget* window =
        gtk_message_dialog_new(shell->window != nullptr ? GTK_WINDOW(shell->window) : nullptr,
                               GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                               webkit_script_dialog_get_message(request));
    gtk_window_set_title(GTK_WINDOW(window), shell->config.main_window.title.c_str());
    if (!alert) gtk_dialog_add_button(GTK_DIALOG(window), "_Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(window), "_OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(window), GTK_RESPONSE_OK);

    auto* dialog = new PageDialog{webkit_script_dialog_ref(request), nullptr};
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        dialog->entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(dialog->entry), webkit_script_dialog_prompt_get_default_text(request));
        gtk_entry_set_activates_default(GTK_ENTRY(dialog->entry), TRUE);
        gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(window))),
                         dialog->entry, FALSE, FALSE, 0);
    }
    g_signal_connect(window, "response", G_CALLBACK(on_page_dialog_response), dialog);
    gtk_widget_show_all(window);
    return TRUE;
}

void on_view_close(WebKitWebView*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (shell->window != nullptr) {
        gtk_widget_destroy(shell->window);
    }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    static_cast<Shell*>(data)->loaded_once = true;
    static_cast<Shell*>(data)->reload_pending = false;
#ifdef TRELLIK_TEST_BUILD
    // Next to the copied web console: tests and the start-up benchmark wait for it.
    const char* uri = webkit_web_view_get_uri(view);
    std::printf("trellik: loaded %s\n", uri != nullptr ? uri : "");
    std::fflush(stdout);
    // Window tests of a program not under WebDriver (its own dialogs) give
    // the page a script to run once it has loaded.
    if (const char* script = g_getenv("TRELLIK_TEST_PAGE_SCRIPT"); script != nullptr && *script != '\0') {
        webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
#else
    (void)view;
#endif
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (view != shell->view || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
        return;
    }
    // A web process that dies before the first page ever loaded means the
    // web view cannot run here. A later crash reloads the page once; a crash
    // again before that reload has finished is not retried, so a page that
    // always crashes cannot keep the machine busy.
    if (!shell->loaded_once) {
        fail_start(*shell, "the web view could not start");
        return;
    }
    if (shell->reload_pending) {
        std::fprintf(stderr, "trellik: the web view stopped again while reloading; not retrying\n");
        return;
    }
    shell->reload_pending = true;
    webkit_web_view_load_uri(view, entry_uri(*shell).c_str());
}

// --- downloads --------------------------------------------------------------

std::filesystem::path download_folder() {
    if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); folder != nullptr) {
        return folder;
    }
    return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

constexpr const char* kRequestedNameKey = "trellik-requested-name";
constexpr const char* kFailureKey = "trellik-download-failure";

// Tells the page that showed the download how it ended (the download's own
// view, else the main one, as long as it shows a page of the app origin).
void tell_page(Shell& shell, WebKitDownload* download, const DownloadOutcome& outcome) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    if (view == nullptr) view = shell.view;
    if (view == nullptr) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (uri == nullptr || !is_app_uri(uri)) return;
    webkit_web_view_evaluate_javascript(view, download_event_script(outcome).c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

std::string requested_name_of(WebKitDownload* download) {
    auto* name = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kRequestedNameKey));
    return name != nullptr ? name : "";
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer) {
    g_object_set_data_full(G_OBJECT(download), kRequestedNameKey,
                           g_strdup(suggested_name != nullptr ? suggested_name : ""), g_free);
    std::string name = sanitize_download_name(suggested_name != nullptr ? suggested_name : "");
    std::string why;
    std::optional<std::filesystem::path> path = reserve_download_file(download_folder(), name, &why);
    if (!path) {
        std::string failure = "cannot save \"" + name + "\" in " + download_folder().string() + ": " + why;
        std::fprintf(stderr, "trellik: %s\n", failure.c_str());
        g_object_set_data_full(G_OBJECT(download), kFailureKey, g_strdup(failure.c_str()), g_free);
        webkit_download_cancel(download);
        return TRUE;
    }
    // The empty file reserved the name; the download fills exactly that file.
    webkit_download_set_allow_overwrite(download, TRUE);
    gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    g_object_set_data_full(G_OBJECT(download), kReservedPathKey, g_strdup(path->c_str()), g_free);
    return TRUE;
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
    // Nothing half-written is left behind under the user's name.
    if (auto* path = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kReservedPathKey))) {
        g_unlink(path);
    }
    if (g_object_get_data(G_OBJECT(download), kFailureKey) == nullptr) {
        const char* why =
            error != nullptr && error->message != nullptr ? error->message : "the download failed";
        g_object_set_data_full(G_OBJECT(download), kFailureKey, g_strdup(why), g_free);
    }
}

// Emitted after "failed" too; the page hears of each download once.
void on_download_finished(WebKitDownload* download, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    DownloadOutcome outcome{requested_name_of(download), false, {}, {}};
    if (auto* failure = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kFailureKey))) {
        outcome.error = failure;
    } else if (auto* path =
                   static_cast<const char*>(g_object_get_data(G_OBJECT(download), kReservedPathKey))) {
        outcome.saved = true;
        outcome.path = path;
    } else {
        outcome.error = "the download ended without a file";
    }
    tell_page(shell, download, outcome);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), data);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), data);
}

// --- the window and its web view ------------------------------------------

WebKitWebView* create_view(Shell& shell, bool controlled_by_automation) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string handler(kBridgeHandlerName);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
    g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                     G_CALLBACK(on_bridge_message), &shell);
    std::string app_pattern = shell.config.app_origin + "/*";
    const gchar* allow[] = {app_pattern.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(
        bridge_script(shell.token, shell.config.backend_origin).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(
        settings, shell.config.compositing == Compositing::on ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                              : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifdef TRELLIK_TEST_BUILD
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif

    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context, "user-content-manager", content,
                     "settings", settings, "is-controlled-by-automation", controlled_by_automation, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    if (view == nullptr) {
        return nullptr;
    }

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(view, "create", G_CALLBACK(on_create), &shell);
    g_signal_connect(view, "print", G_CALLBACK(on_print), &shell);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), &shell);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), &shell);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &shell);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
    return view;
}

// Puts a new view into the main window in place of the current one and loads
// the entry document in it.
bool install_view(Shell& shell, bool controlled_by_automation) {
    WebKitWebView* view = create_view(shell, controlled_by_automation);
    if (view == nullptr) {
        return false;
    }
    if (shell.view != nullptr) {
        gtk_widget_destroy(GTK_WIDGET(shell.view));
    }
    shell.view = view;
    shell.loaded_once = false;
    shell.reload_pending = false;
    gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_grab_focus(GTK_WIDGET(view));
    webkit_web_view_load_uri(view, entry_uri(shell).c_str());
    return true;
}

void on_window_destroy(GtkWidget*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    shell->window = nullptr;
    shell->view = nullptr;
    gtk_main_quit();
}

GtkWidget* create_window(Shell& shell) {
    const WindowConfig& config = shell.config.main_window;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.inner_width, config.inner_height);
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(GTK_WINDOW(window), config.decorations ? TRUE : FALSE);
    gtk_window_set_deletable(GTK_WINDOW(window), config.closable ? TRUE : FALSE);
    gtk_window_set_position(GTK_WINDOW(window), config.centered ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    if (config.maximized) {
        gtk_window_maximize(GTK_WINDOW(window));
    }
    if (config.fullscreen) {
        gtk_window_fullscreen(GTK_WINDOW(window));
    }
    if (GdkPixbuf* icon = load_app_icon()) {
        gtk_window_set_icon(GTK_WINDOW(window), icon);
        g_object_unref(icon);
    }
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), &shell);
    return window;
}

#ifdef TRELLIK_TEST_BUILD
// WebKitWebDriver drives only views created for it; the session gets the main
// window's view, replaced by one under automation on first request.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    if (shell->window == nullptr) {
        return nullptr;
    }
    if (shell->view == nullptr || webkit_web_view_is_controlled_by_automation(shell->view) == FALSE) {
        if (!install_view(*shell, true)) {
            return nullptr;
        }
    }
    return shell->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->config.identity.product_name.c_str());
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}
#endif

// A backend certified by a private authority: its certificate is accepted
// once it verifies against the authority's file (see private_ca.h).
void trust_private_backend(WebKitWebContext* context, const std::string& backend_origin,
                           const char* ca_file) {
    std::string host;
    std::string port;
    if (!https_host_port(backend_origin, host, port)) return;
    BackendCertificate verified = fetch_verified_certificate(host, port, ca_file);
    if (verified.pem.empty()) {
        std::fprintf(stderr, "trellik: certificate authority file %s: %s\n", ca_file, verified.error.c_str());
        return;
    }
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_pem(verified.pem.c_str(), -1, &error);
    if (certificate == nullptr) {
        std::fprintf(stderr, "trellik: certificate authority file %s: %s\n", ca_file, error->message);
        g_error_free(error);
        return;
    }
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
    g_object_unref(certificate);
}

WebKitWebContext* create_context(Shell& shell) {
    std::string data_dir = take_string(g_build_filename(g_get_user_data_dir(), "trellik", "webkit", nullptr));
    std::string cache_dir =
        take_string(g_build_filename(g_get_user_cache_dir(), "trellik", "webkit", nullptr));
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    std::string scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, &shell, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          scheme.c_str());
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &shell);
    if (!shell.config.ca_file.empty()) {
        trust_private_backend(context, shell.config.backend_origin, shell.config.ca_file.c_str());
    }
#ifdef TRELLIK_TEST_BUILD
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
#endif
    return context;
}

// The origins the security policy lets into frames, besides the app's own.
std::vector<std::string> frame_origins_of(const SecurityPolicy& policy) {
    std::vector<std::string> origins;
    for (const PolicyDirective& directive : policy.directives) {
        if (directive.name != "frame-src") {
            continue;
        }
        for (const std::string& source : directive.sources) {
            if (source.starts_with("https://")) {
                origins.push_back(source);
            }
        }
    }
    return origins;
}

}  // namespace

int run_shell(const HostConfig& config, const ShellServices& services) {
    g_set_prgname("trellik");
    g_set_application_name(config.identity.product_name.c_str());
    if (gtk_init_check(nullptr, nullptr) == FALSE) {
        // Name the display tried, so a failure under a test display can be traced.
        const char* display = g_getenv("DISPLAY");
        std::fprintf(stderr, "trellik: cannot open the display%s%s\n", display != nullptr ? " " : "",
                     display != nullptr ? display : " (DISPLAY is not set)");
        return kExitStartFailure;
    }

    Shell shell{config, services, new_bridge_token(), frame_origins_of(config.security_policy)};
    shell.context = create_context(shell);
    shell.window = create_window(shell);
    if (!install_view(shell, false)) {
        std::fprintf(stderr, "trellik: cannot create the web view\n");
        g_signal_handlers_disconnect_by_data(shell.window, &shell);
        gtk_widget_destroy(shell.window);
        g_object_unref(shell.context);
        return kExitStartFailure;
    }
    gtk_widget_show_all(shell.window);
    gtk_main();

    if (shell.window != nullptr) {  // the loop was ended by a start failure
        g_signal_handlers_disconnect_by_data(shell.window, &shell);
        gtk_widget_destroy(shell.window);
    }
    g_object_unref(shell.context);
    if (shell.last_print_settings != nullptr) g_object_unref(shell.last_print_settings);
    return shell.exit_status;
}

}  // namespace trellik::shell
