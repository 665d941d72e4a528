// Decodes the compiled-in application icon; see shell_icon.h.
#include "shell_icon.h"

#include <gio/gio.h>

#include <cstddef>

// Wraps the linked-in PNG bytes in a memory stream and decodes them into a pixbuf that the caller
// owns, or null when decoding fails.
extern "C" const unsigned char trellik_icon_png[];
extern "C" const std::size_t trellik_icon_png_size;

namespace trellik::shell {

GdkPixbuf* load_app_icon() {
    // The null destroy notify leaves the static bytes alone.
    GInputStream* stream = g_memory_input_stream_new_from_data(
        trellik_icon_png, static_cast<gssize>(trellik_icon_png_size), nullptr);
    GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
    g_object_unref(stream);
    return icon;
}

}  // namespace trellik::shell
