#include "platform/linux/file_part_stream.hpp"

#include <algorithm>

// GObject's type macros cast the C way.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-align"

extern "C" {

// A GInputStream that reads at most `remaining` bytes of the stream it wraps, then reports its end.
struct NimbrelFilePartStream {
    GInputStream parent_instance;
    GInputStream* base;
    guint64 remaining;
};

struct NimbrelFilePartStreamClass {
    GInputStreamClass parent_class;
};

G_DEFINE_TYPE(NimbrelFilePartStream, nimbrel_file_part_stream, G_TYPE_INPUT_STREAM)

static gssize nimbrel_file_part_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                                            GError** error) {
    auto* self = reinterpret_cast<NimbrelFilePartStream*>(stream);
    if (self->remaining == 0 || count == 0) return 0;
    const gsize want = static_cast<gsize>(std::min<guint64>(count, self->remaining));
    const gssize got = g_input_stream_read(self->base, buffer, want, cancellable, error);
    if (got > 0) self->remaining -= static_cast<guint64>(got);
    return got;
}

static gboolean nimbrel_file_part_stream_close(GInputStream* stream, GCancellable* cancellable, GError** error) {
    auto* self = reinterpret_cast<NimbrelFilePartStream*>(stream);
    return g_input_stream_close(self->base, cancellable, error);
}

static void nimbrel_file_part_stream_finalize(GObject* object) {
    auto* self = reinterpret_cast<NimbrelFilePartStream*>(object);
    g_clear_object(&self->base);
    G_OBJECT_CLASS(nimbrel_file_part_stream_parent_class)->finalize(object);
}

static void nimbrel_file_part_stream_class_init(NimbrelFilePartStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = nimbrel_file_part_stream_finalize;
    auto* stream_class = G_INPUT_STREAM_CLASS(klass);
    // Asynchronous reads fall back to these on GIO's worker threads.
    stream_class->read_fn = nimbrel_file_part_stream_read;
    stream_class->close_fn = nimbrel_file_part_stream_close;
}

static void nimbrel_file_part_stream_init(NimbrelFilePartStream* self) {
    self->base = nullptr;
    self->remaining = 0;
}

}  // extern "C"

namespace nimbrel::platform::linux_backend {

base::Result<GInputStream*> open_file_part_stream(const std::string& path, std::uint64_t offset, std::uint64_t length) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* err = nullptr;
    GFileInputStream* in = g_file_read(file, nullptr, &err);
    g_object_unref(file);
    // The error's text, and the error freed.
    auto failed = [&err](const char* otherwise) {
        std::string error = err != nullptr ? err->message : otherwise;
        if (err != nullptr) g_error_free(err);
        return base::failure(std::move(error));
    };
    if (in == nullptr) return failed("cannot open the file");
    if (offset > 0 && !g_seekable_seek(G_SEEKABLE(in), static_cast<goffset>(offset), G_SEEK_SET, nullptr, &err)) {
        g_object_unref(in);
        return failed("cannot seek in the file");
    }
    auto* part = static_cast<NimbrelFilePartStream*>(g_object_new(nimbrel_file_part_stream_get_type(), nullptr));
    part->base = G_INPUT_STREAM(in);
    part->remaining = length;
    return G_INPUT_STREAM(part);
}

}  // namespace nimbrel::platform::linux_backend

#pragma GCC diagnostic pop
