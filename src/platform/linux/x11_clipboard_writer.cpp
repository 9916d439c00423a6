#include "platform/linux/x11_clipboard_writer.hpp"

#include <glib.h>

#include <algorithm>

#include "base/png_codec.hpp"
#include "platform/clipboard_formats.hpp"
#include "platform/selection_reader.hpp"
#include "platform/uri_list.hpp"

namespace nimbrel::platform::linux_backend {
namespace {

bool is_ascii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The text in ISO 8859-1 when every character fits, for the old STRING target.
std::optional<std::string> latin1(const std::string& utf8) {
    gsize written = 0;
    gchar* out = g_convert(utf8.data(), static_cast<gssize>(utf8.size()), "ISO-8859-1", "UTF-8", nullptr, &written,
                           nullptr);
    if (out == nullptr) return std::nullopt;
    std::string s(out, written);
    g_free(out);
    return s;
}

std::vector<std::uint8_t> bytes_of(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

}  // namespace

X11ClipboardWriter::X11ClipboardWriter() = default;

X11ClipboardWriter::~X11ClipboardWriter() {
    fetcher_.reset();
}

bool X11ClipboardWriter::open(std::string& error) {
    if (!access_.try_lock()) {
        error = "the clipboard is open in another task";
        return false;
    }
    is_open_ = true;
    pending_.reset();
    return true;
}

bool X11ClipboardWriter::close(std::string& error) {
    if (!is_open_) return true;
    auto pending = std::move(pending_);
    pending_.reset();
    is_open_ = false;
    bool ok = true;
    if (pending) ok = owner_.publish(std::move(*pending), error);
    access_.unlock();
    return ok;
}

std::vector<ClipboardFormat> X11ClipboardWriter::formats(std::uint64_t max_bytes) {
    if (!fetcher_) {
        std::string error;
        fetcher_ = X11SelectionFetcher::open(false, error);
        if (!fetcher_) return {};
    }
    return snapshot_all_formats(*fetcher_, max_bytes);
}

bool X11ClipboardWriter::empty(std::string& error) {
    if (!is_open_) {
        error = "the clipboard is not open";
        return false;
    }
    pending_.emplace();
    return true;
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
    if (!pending_ || name.empty() || clipboard::is_skipped_clipboard_format(name)) return false;
    add(name, name, std::move(data));
    return true;
}

bool X11ClipboardWriter::set_text(const std::string& text) {
    if (!pending_) return false;
    auto utf8 = bytes_of(text);
    add("UTF8_STRING", "UTF8_STRING", utf8);
    add("text/plain;charset=utf-8", "text/plain;charset=utf-8", utf8);
    // TEXT lets the owner pick the encoding; UTF-8 is what every current reader expects.
    add("TEXT", "UTF8_STRING", utf8);
    if (auto l1 = latin1(text)) add("STRING", "STRING", bytes_of(*l1));
    if (is_ascii(text)) add("text/plain", "text/plain", utf8);
    return true;
}

bool X11ClipboardWriter::set_file_list(const std::vector<std::string>& paths) {
    if (!pending_) return false;
    auto uris = clipboard::uri_list_from_paths(paths);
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

bool X11ClipboardWriter::set_image(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba,
                                   std::string& error) {
    if (!pending_) {
        error = "the clipboard is not open";
        return false;
    }
    auto png = capture::encode_rgba_png(width, height, rgba);
    if (!png) {
        error = "the picture could not be encoded as PNG";
        return false;
    }
    add("image/png", "image/png", std::move(*png));
    return true;
}

std::function<unsigned long()> own_clipboard_window(const std::shared_ptr<X11ClipboardWriter>& writer) {
    std::weak_ptr<X11ClipboardWriter> weak = writer;
    return [weak]() -> unsigned long {
        auto w = weak.lock();
        return w ? w->owner().window() : 0;
    };
}

}  // namespace nimbrel::platform::linux_backend
