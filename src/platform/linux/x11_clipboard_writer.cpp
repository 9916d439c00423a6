#include "platform/linux/x11_clipboard_writer.hpp"

#include <algorithm>

#include "base/png_codec.hpp"
#include "platform/clipboard_formats.hpp"
#include "platform/selection_reader.hpp"
#include "platform/text_targets.hpp"
#include "platform/uri_list.hpp"

namespace nimbrel::platform::linux_backend {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

OfferedTarget offered_target(TextTarget t) {
    return OfferedTarget{std::move(t.name), std::move(t.type), std::make_shared<const std::vector<std::uint8_t>>(std::move(t.data))};
}

}  // namespace

X11ClipboardWriter::X11ClipboardWriter() = default;

X11ClipboardWriter::~X11ClipboardWriter() {
    fetcher_.reset();
}

base::Result<void> X11ClipboardWriter::open() {
    if (!access_.try_lock()) {
        return base::failure("the clipboard is open in another task");
    }
    is_open_ = true;
    only_set_formats_ = false;
    pending_.reset();
    return {};
}

base::Result<void> X11ClipboardWriter::finish() {
    if (!is_open_) return {};
    auto pending = std::move(pending_);
    pending_.reset();
    is_open_ = false;
    base::Result<void> published;
    if (pending) {
        // Whatever text targets the content came with, it offers them all.
        if (!only_set_formats_) {
            add_missing_text_targets(*pending, [](const OfferedTarget& t) { return t.data.get(); }, offered_target);
        }
        published = owner_.publish(std::move(*pending));
    }
    access_.unlock();
    return published;
}

std::vector<ClipboardFormat> X11ClipboardWriter::formats(std::uint64_t max_bytes) {
    if (!fetcher_) {
        auto opened = X11SelectionFetcher::open(false);
        if (!opened) return {};
        fetcher_ = std::move(*opened);
    }
    return snapshot_all_formats(*fetcher_, max_bytes);
}

base::Result<void> X11ClipboardWriter::empty() {
    if (!is_open_) {
        return base::failure("the clipboard is not open");
    }
    pending_.emplace();
    return {};
}

void X11ClipboardWriter::add(const std::string& name, const std::string& type, std::vector<std::uint8_t> data) {
    auto it = std::find_if(pending_->begin(), pending_->end(), [&](const OfferedTarget& t) { return t.name == name; });
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
    if (it != pending_->end()) {
        it->type = type;
        it->data = std::move(shared);
    } else {
        pending_->push_back(OfferedTarget{name, type, std::move(shared)});
    }
}

bool X11ClipboardWriter::set_format(const std::string& name, std::vector<std::uint8_t> data) {
    // The protocol's own targets are answered by the owner itself and never stored.
    if (!pending_ || name.empty() || platform::is_skipped_clipboard_format(name)) return false;
    add(name, name, std::move(data));
    return true;
}

bool X11ClipboardWriter::set_text(const std::string& text) {
    if (!pending_) return false;
    for (auto& t : text_targets(text)) add(t.name, t.type, std::move(t.data));
    return true;
}

bool X11ClipboardWriter::set_file_list(const std::vector<std::string>& paths) {
    if (!pending_) return false;
    auto uris = platform::uri_list_from_paths(paths);
    if (uris.empty()) return false;
    add("text/uri-list", "text/uri-list", bytes_of(uris));
    // File managers of GNOME descent paste files from this target.
    std::string gnome = "copy";
    std::size_t pos = 0;
    while (pos < uris.size()) {
        auto end = uris.find("\r\n", pos);
        if (end == std::string::npos) end = uris.size();
        gnome.push_back('\n');
        gnome.append(uris, pos, end - pos);
        pos = end + 2;
    }
    add("x-special/gnome-copied-files", "x-special/gnome-copied-files", bytes_of(gnome));
    std::string joined;
    for (const auto& p : paths) {
        if (!joined.empty()) joined.push_back('\n');
        joined += p;
    }
    add("UTF8_STRING", "UTF8_STRING", bytes_of(joined));
    add("text/plain;charset=utf-8", "text/plain;charset=utf-8", bytes_of(joined));
    return true;
}

base::Result<void> X11ClipboardWriter::set_image(std::uint32_t width, std::uint32_t height,
                                                 const std::vector<std::uint8_t>& rgba) {
    if (!pending_) {
        return base::failure("the clipboard is not open");
    }
    auto png = base::encode_rgba_png(width, height, rgba);
    if (!png) {
        return base::failure("the picture could not be encoded as PNG");
    }
    add("image/png", "image/png", std::move(*png));
    return {};
}

void X11ClipboardWriter::end_primary_lend(const std::optional<std::string>& previous_text) {
    std::optional<std::vector<OfferedTarget>> previous;
    if (previous_text) {
        previous.emplace();
        for (auto& t : text_targets(*previous_text)) previous->push_back(offered_target(std::move(t)));
    }
    owner_.end_primary_lend(std::move(previous));
}

std::function<unsigned long()> own_clipboard_window(const std::shared_ptr<X11ClipboardWriter>& writer) {
    std::weak_ptr<X11ClipboardWriter> weak = writer;
    return [weak]() -> unsigned long {
        auto w = weak.lock();
        return w ? w->owner().window() : 0;
    };
}

}  // namespace nimbrel::platform::linux_backend
