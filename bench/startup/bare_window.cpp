// The baseline of the start-up benchmark: the least a WebKitGTK program needs
// to show the page, a GTK 3 window of the same size with one web view loading
// the page build's files straight from disk. It defines the installed-app
// flag so the page renders the same screen as in trellik, and prints
// "loaded" when the page has loaded.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    std::printf("loaded\n");
    std::fflush(stdout);
}

}  // namespace

// With an argument, the window loads that address instead (the map
// benchmark's harness, bench/map/webkit.mjs).
int main(int argc, char** argv) {
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "bench_startup_bare: cannot open the display\n");
        return 101;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare WebKitGTK window");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 900);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* flag = webkit_user_script_new(
        "Object.defineProperty(window, '__TRELLIK_INSTALLED_APP__', { value: true });",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, flag);
    webkit_user_script_unref(flag);
    WebKitSettings* settings = webkit_settings_new();
    // Module scripts from file: URLs need both.
    webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, TRUE);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    if (argc > 1) {
        webkit_web_view_load_uri(view, argv[1]);
    } else {
        gchar* uri = g_filename_to_uri(TRELLIK_PAGE_DIR "/index.html", nullptr, nullptr);
        webkit_web_view_load_uri(view, uri);
        g_free(uri);
    }
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
