#include "clipboard/restore_clip.hpp"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "base/png_codec.hpp"
#include "clipboard/clip_store.hpp"
#include "clipboard/paste.hpp"

namespace nimbrel::clipboard {
namespace {

// One counted write: the count goes up right before it and comes back down when it failed.
base::Result<void> counted(ClipboardState& state, const std::function<base::Result<void>()>& write) {
    state.raise_self_write_count();
    auto written = write();
    if (!written) state.undo_self_write_count();
    return written;
}

base::Result<void> write_image(const platform::Platform& p, const base::RgbaImage& image) {
    auto& w = *p.clipboard_writer;
    if (auto opened = open_clipboard_for_paste(p); !opened) return opened;
    auto written = w.empty();
    if (written) written = w.set_image(image.width, image.height, image.pixels);
    if (!written) {
        (void)w.finish();
        return written;
    }
    return w.finish();
}

base::Result<void> write_text(const platform::Platform& p, const std::string& text) {
    auto& w = *p.clipboard_writer;
    if (auto opened = open_clipboard_for_paste(p); !opened) return opened;
    auto emptied = w.empty();
    if (!emptied || !w.set_text(text)) {
        (void)w.finish();
        const std::string error = emptied ? std::string() : emptied.error();
        return base::failure(error.empty() ? std::string("the text could not be put on the clipboard") : error);
    }
    return w.finish();
}

}  // namespace

base::Result<std::string> restore_clip_to_clipboard(DbState& db, const platform::Platform& p, ClipboardState& state,
                                                    std::int64_t id) {
    std::optional<ClipRecord> clip;
    std::vector<ClipRepresentation> formats;
    try {
        clip = get_clip_by_id(db, id);
        if (!clip) return base::failure("Clip not found");
        auto conn = db.acquire();
        SQLite::Statement st(conn.db(), "SELECT uti, data FROM clip_representations WHERE clip_id = ? ORDER BY id");
        st.bind(1, id);
        while (st.executeStep()) {
            auto blob = st.getColumn(1);
            const auto* bytes = static_cast<const std::uint8_t*>(blob.getBlob());
            formats.push_back(ClipRepresentation{st.getColumn(0).getString(),
                                                 std::vector<std::uint8_t>(bytes, bytes + blob.getBytes())});
        }
    } catch (const std::exception& e) {
        return base::failure(e.what());
    }

    base::Result<void> written;
    if (!formats.empty()) {
        written = counted(state, [&] { return write_representations(p, formats); });
    } else {
        switch (clip->content_type) {
            case ContentType::Text:
            case ContentType::Html:
                // An HTML clip without its formats can only give its plain text back.
                if (clip->text_content) written = counted(state, [&] { return write_text(p, *clip->text_content); });
                break;
            case ContentType::Image:
                if (clip->image_data) {
                    // The header first: a forged size must not make us allocate before we refuse it.
                    auto header = base::read_png_header(*clip->image_data);
                    if (header && static_cast<std::uint64_t>(header->width) * header->height > base::kMaxImagePixels) {
                        return base::failure(fmt::format("image {}x{} exceeds the pixel cap", header->width, header->height));
                    }
                    auto image = base::decode_png_rgba(*clip->image_data);
                    if (!image) return base::failure(std::move(image.error()));
                    written = counted(state, [&] { return write_image(p, *image); });
                }
                break;
            case ContentType::FilePath:
                if (clip->text_content) written = counted(state, [&] { return write_file_list_to_clipboard(p, *clip->text_content); });
                break;
        }
    }
    if (!written) return base::failure(written.error());
    try {
        touch_clip(db, id);
    } catch (const std::exception&) {
    }
    return std::string(content_type_name(clip->content_type));
}

}  // namespace nimbrel::clipboard
