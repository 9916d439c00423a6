#include "platform/linux/x11_clipboard_reader.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "base/png_codec.hpp"
#include "platform/linux/x11_selection.hpp"

namespace nimbrel::platform::linux_backend {
namespace {

// Pictures other than PNG (owners that offer no PNG), decoded by whatever gdk-pixbuf can read.
ClipboardImage decode_with_pixbuf(const std::vector<std::uint8_t>& bytes) {
    ClipboardImage out;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool too_large = false;
    auto on_size = +[](GdkPixbufLoader* l, gint w, gint h, gpointer flag) {
        if (w <= 0 || h <= 0 ||
            static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > base::kMaxImagePixels) {
            *static_cast<bool*>(flag) = true;
            gdk_pixbuf_loader_set_size(l, 1, 1);
        }
    };
    g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size), &too_large);
    GError* error = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) != FALSE;
    ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) != FALSE && ok;
    if (too_large) {
        out.status = ClipboardReadStatus::Failed;
        out.error = "image exceeds the pixel cap";
    } else if (!ok) {
        out.status = ClipboardReadStatus::Failed;
        out.error = error != nullptr ? error->message : "image could not be decoded";
    } else if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) {
        int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
        int channels = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
        bool alpha = gdk_pixbuf_get_has_alpha(pb) != FALSE;
        const guchar* px = gdk_pixbuf_read_pixels(pb);
        out.width = static_cast<std::uint32_t>(w);
        out.height = static_cast<std::uint32_t>(h);
        out.rgba.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
        std::uint8_t* o = out.rgba.data();
        for (int y = 0; y < h; ++y) {
            const guchar* row = px + static_cast<std::ptrdiff_t>(y) * stride;
            for (int x = 0; x < w; ++x) {
                const guchar* p = row + x * channels;
                *o++ = p[0];
                *o++ = p[1];
                *o++ = p[2];
                *o++ = alpha ? p[3] : 255;
            }
        }
        out.status = ClipboardReadStatus::Ok;
    } else {
        out.status = ClipboardReadStatus::Failed;
        out.error = "image could not be decoded";
    }
    if (error != nullptr) g_error_free(error);
    g_object_unref(loader);
    return out;
}

}  // namespace

X11ClipboardReader::X11ClipboardReader(std::chrono::milliseconds budget, std::function<unsigned long()> own_window)
    : SelectionClipboardReader(
          []() -> base::Result<std::unique_ptr<SelectionFetcher>> { return X11SelectionFetcher::open(true); },
          budget, std::move(own_window), decode_with_pixbuf) {}

}  // namespace nimbrel::platform::linux_backend
