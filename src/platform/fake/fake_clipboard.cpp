#include "platform/fake/fake_clipboard.hpp"

#include <glib.h>

#include <cstring>

#include "base/png_codec.hpp"
#include "platform/clipboard_formats.hpp"

namespace nimbrel::platform::fake {
namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::vector<std::uint8_t> utf16le(const std::string& utf8) {
    std::vector<std::uint8_t> out;
    glong n = 0;
    gunichar2* units = g_utf8_to_utf16(utf8.data(), static_cast<glong>(utf8.size()), nullptr, &n, nullptr);
    if (units == nullptr) return out;
    for (glong i = 0; i < n; ++i) {
        out.push_back(static_cast<std::uint8_t>(units[i] & 0xFF));
        out.push_back(static_cast<std::uint8_t>(units[i] >> 8));
    }
    g_free(units);
    return out;
}

// UTF-16LE units up to the first zero unit, as UTF-8 (unpaired surrogates become U+FFFD).
std::string from_utf16le(const std::uint8_t* data, std::size_t bytes, std::size_t* consumed = nullptr) {
    std::vector<gunichar2> units;
    std::size_t i = 0;
    for (; i + 1 < bytes; i += 2) {
        auto u = static_cast<gunichar2>(data[i] | (data[i + 1] << 8));
        if (u == 0) {
            i += 2;
            break;
        }
        units.push_back(u);
    }
    if (consumed != nullptr) *consumed = i;
    std::string out;
    for (std::size_t k = 0; k < units.size(); ++k) {
        std::uint32_t cp = units[k];
        if (cp >= 0xD800 && cp <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00 && units[k + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[k + 1] - 0xDC00);
            ++k;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        char buf[6];
        int n = g_unichar_to_utf8(cp, buf);
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace

std::vector<std::uint8_t> unicode_text_bytes(const std::string& utf8) {
    auto out = utf16le(utf8);
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::vector<std::uint8_t> hdrop_bytes(const std::vector<std::string>& paths) {
    std::vector<std::uint8_t> out;
    put_u32(out, 20);  // pFiles
    put_u32(out, 0);   // pt.x
    put_u32(out, 0);   // pt.y
    put_u32(out, 0);   // fNC
    put_u32(out, 1);   // fWide
    for (const auto& p : paths) {
        auto w = utf16le(p);
        out.insert(out.end(), w.begin(), w.end());
        out.push_back(0);
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::string html_format_text(const std::string& fragment) {
    const std::string prefix = "<html><body>\r\n<!--StartFragment-->";
    const std::string suffix = "<!--EndFragment-->\r\n</body></html>";
    auto header = [](std::size_t sh, std::size_t eh, std::size_t sf, std::size_t ef) {
        char buf[200];
        std::snprintf(buf, sizeof buf,
                      "Version:0.9\r\nStartHTML:%010zu\r\nEndHTML:%010zu\r\nStartFragment:%010zu\r\nEndFragment:%010zu\r\n",
                      sh, eh, sf, ef);
        return std::string(buf);
    };
    std::size_t h = header(0, 0, 0, 0).size();
    std::size_t sf = h + prefix.size();
    std::size_t ef = sf + fragment.size();
    std::size_t eh = ef + suffix.size();
    return header(h, eh, sf, ef) + prefix + fragment + suffix;
}

std::uint32_t FakeClipboard::register_locked(const std::string& name) {
    auto it = registered_.find(name);
    if (it != registered_.end()) return it->second;
    std::uint32_t id = next_registered_++;
    registered_[name] = id;
    return id;
}

std::uint32_t FakeClipboard::registered_id(const std::string& name) {
    std::lock_guard g(mutex_);
    return register_locked(name);
}

void FakeClipboard::set_content(std::vector<FakeFormat> formats) {
    std::lock_guard g(mutex_);
    held_back_.reset();
    for (auto& f : formats) {
        if (f.id != 0) {
            if (f.name.empty()) f.name = platform::standard_format_name(f.id);
            continue;
        }
        if (f.name.starts_with("CF_")) {
            f.id = static_cast<std::uint32_t>(std::stoul(f.name.substr(3)));
        } else {
            f.id = register_locked(f.name);
        }
    }
    formats_ = std::move(formats);
    ++sequence_;
    owns_ = false;  // another application's copy
    changed_.notify_all();
}

void FakeClipboard::add_standard(std::uint32_t id, std::vector<std::uint8_t> data) {
    std::lock_guard g(mutex_);
    formats_.push_back(FakeFormat{id, platform::standard_format_name(id), std::move(data), std::nullopt, false});
    ++sequence_;
    changed_.notify_all();
}

void FakeClipboard::clear() {
    std::lock_guard g(mutex_);
    held_back_.reset();
    formats_.clear();
    ++sequence_;
    owns_ = false;
    changed_.notify_all();
}

void FakeClipboard::bump_sequence() {
    std::lock_guard g(mutex_);
    ++sequence_;
    changed_.notify_all();
}

void FakeClipboard::hold_back_content(bool hold) {
    std::lock_guard g(mutex_);
    if (hold && !held_back_) {
        held_back_ = std::move(formats_);
        formats_.clear();
    } else if (!hold && held_back_) {
        formats_ = std::move(*held_back_);
        held_back_.reset();
    }
}

bool FakeClipboard::owner_listed_nothing() {
    std::lock_guard g(mutex_);
    return held_back_.has_value() && formats_.empty();
}

void FakeClipboard::fail_opens(int n) {
    std::lock_guard g(mutex_);
    fail_opens_ = n;
}

void FakeClipboard::fail_next_publish(std::string error) {
    std::lock_guard g(mutex_);
    publish_error_ = std::move(error);
}

void FakeClipboard::set_text_result(std::optional<ClipboardText> result) {
    std::lock_guard g(mutex_);
    text_result_ = std::move(result);
}

void FakeClipboard::set_image_result(std::optional<ClipboardImage> result) {
    std::lock_guard g(mutex_);
    image_result_ = std::move(result);
}

std::vector<FakeFormat> FakeClipboard::content() const {
    std::lock_guard g(mutex_);
    return formats_;
}

int FakeClipboard::open_attempts() const {
    std::lock_guard g(mutex_);
    return open_attempts_;
}

int FakeClipboard::reads_of_formats() const {
    std::lock_guard g(mutex_);
    return reads_of_formats_;
}

int FakeClipboard::changes_published() const {
    std::lock_guard g(mutex_);
    return published_;
}

std::uint64_t FakeClipboard::sequence_number() {
    std::lock_guard g(mutex_);
    return sequence_;
}

bool FakeClipboard::wait_for_change(std::chrono::milliseconds timeout) {
    // Real time: a monitor thread left running by a test must idle, not spin on a virtual clock.
    std::unique_lock g(mutex_);
    const auto start = sequence_;
    return changed_.wait_for(g, timeout, [&] { return sequence_ != start; });
}

bool FakeClipboard::conceal_marker_present() {
    std::lock_guard g(mutex_);
    for (const auto& f : formats_) {
        for (auto marker : platform::kConcealMarkerFormats) {
            if (f.name == marker) return true;
        }
    }
    return false;
}

base::Result<void> FakeClipboard::try_open_locked() {
    ++open_attempts_;
    if (fail_opens_ != 0) {
        if (fail_opens_ > 0) --fail_opens_;
        return base::failure("Access is denied. (os error 5)");
    }
    if (is_open_) {
        return base::failure("Access is denied. (os error 5)");
    }
    is_open_ = true;
    return {};
}

base::Result<void> FakeClipboard::open() {
    std::lock_guard g(mutex_);
    return try_open_locked();
}

void FakeClipboard::close() {
    std::lock_guard g(mutex_);
    is_open_ = false;
    pending_.reset();
}

const FakeFormat* FakeClipboard::find_locked(std::uint32_t id) const {
    for (const auto& f : formats_) {
        if (f.id == id) return &f;
    }
    return nullptr;
}

std::vector<ClipboardFormat> FakeClipboard::formats(std::uint64_t max_bytes) {
    std::lock_guard g(mutex_);
    ++reads_of_formats_;
    std::vector<ClipboardFormat> out;
    for (const auto& f : formats_) {
        if (f.no_handle) continue;
        ClipboardFormat c{f.id, f.name, size_of(f), {}};
        if (c.size >= 1 && c.size <= max_bytes && !f.reported_size) c.data = f.data;
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<std::string> FakeClipboard::file_list() {
    std::lock_guard g(mutex_);
    std::vector<std::string> paths;
    const FakeFormat* f = find_locked(kCfHdrop);
    if (f == nullptr || f->data.size() < 20) return paths;
    const auto& d = f->data;
    std::uint32_t offset = d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<std::uint32_t>(d[3]) << 24);
    if (offset >= d.size()) return paths;
    std::size_t pos = offset;
    while (pos + 1 < d.size()) {
        std::size_t used = 0;
        std::string p = from_utf16le(d.data() + pos, d.size() - pos, &used);
        if (p.empty()) break;
        paths.push_back(std::move(p));
        pos += used;
    }
    return paths;
}

std::optional<ClipboardHtml> FakeClipboard::html() {
    std::lock_guard g(mutex_);
    auto it = registered_.find("HTML Format");
    if (it == registered_.end()) return std::nullopt;
    const FakeFormat* f = find_locked(it->second);
    if (f == nullptr || f->no_handle) return std::nullopt;
    return ClipboardHtml{f->data, true};
}

std::optional<std::vector<std::uint8_t>> FakeClipboard::raw_format(std::uint32_t id, std::uint64_t max_bytes) {
    std::lock_guard g(mutex_);
    const FakeFormat* f = find_locked(id);
    if (f == nullptr || f->no_handle) return std::nullopt;
    auto size = size_of(*f);
    if (size < 1 || size > max_bytes || f->reported_size) return std::nullopt;
    return f->data;
}

ClipboardText FakeClipboard::read_text() {
    std::lock_guard g(mutex_);
    if (text_result_) return *text_result_;
    // The library opens the clipboard itself and fails as well while it is held elsewhere.
    if (fail_opens_ < 0) return ClipboardText{ClipboardReadStatus::Failed, {}, "Clipboard occupied"};
    const FakeFormat* f = find_locked(kCfUnicodeText);
    if (f == nullptr || f->no_handle) return {};
    return ClipboardText{ClipboardReadStatus::Ok, from_utf16le(f->data.data(), f->data.size()), {}};
}

ClipboardImage FakeClipboard::read_image() {
    std::lock_guard g(mutex_);
    if (image_result_) return *image_result_;
    if (fail_opens_ < 0) return ClipboardImage{ClipboardReadStatus::Failed, 0, 0, {}, "Clipboard occupied"};
    auto it = registered_.find("PNG");
    const FakeFormat* f = it == registered_.end() ? nullptr : find_locked(it->second);
    if (f == nullptr) return {};
    auto decoded = base::decode_png_rgba(f->data);
    if (!decoded) return ClipboardImage{ClipboardReadStatus::Failed, 0, 0, {}, std::move(decoded.error())};
    return ClipboardImage{ClipboardReadStatus::Ok, decoded->width, decoded->height, std::move(decoded->pixels), {}};
}

base::Result<void> FakeClipboard::finish() {
    std::lock_guard g(mutex_);
    is_open_ = false;
    if (!pending_) return {};
    auto content = std::move(*pending_);
    pending_.reset();
    if (publish_error_) {
        auto error = std::move(*publish_error_);
        publish_error_.reset();
        return base::failure(std::move(error));
    }
    formats_ = std::move(content);
    ++sequence_;
    owns_ = true;
    changed_.notify_all();
    ++published_;
    return {};
}

std::vector<FakeFormat> FakeClipboard::read_as(std::uint32_t pid) {
    std::lock_guard g(mutex_);
    if (owns_) ++reads_by_pid_[pid];
    changed_.notify_all();
    return formats_;
}

std::uint64_t FakeClipboard::reads_locked(std::uint32_t reader_pid) const {
    std::uint64_t n = 0;
    for (const auto& [pid, count] : reads_by_pid_) {
        if (reader_pid == 0 || pid == reader_pid || pid == 0) n += count;
    }
    return n;
}

std::optional<std::uint64_t> FakeClipboard::content_reads(std::uint32_t reader_pid) {
    std::lock_guard g(mutex_);
    return reads_locked(reader_pid);
}

std::optional<std::uint64_t> FakeClipboard::wait_for_content_read(std::uint32_t reader_pid, std::uint64_t seen,
                                                                  std::chrono::milliseconds limit) {
    std::unique_lock g(mutex_);
    changed_.wait_for(g, limit, [&] { return reads_locked(reader_pid) > seen || !owns_; });
    return reads_locked(reader_pid);
}

std::optional<bool> FakeClipboard::owns_content() {
    std::lock_guard g(mutex_);
    return owns_;
}

base::Result<void> FakeClipboard::empty() {
    std::lock_guard g(mutex_);
    if (!is_open_) {
        return base::failure("Thread does not have a clipboard open. (os error 1418)");
    }
    pending_.emplace();
    return {};
}

bool FakeClipboard::set_format(const std::string& name, std::vector<std::uint8_t> data) {
    std::lock_guard g(mutex_);
    if (!pending_) return false;
    std::uint32_t id = 0;
    if (name.starts_with("CF_")) {
        auto digits = name.substr(3);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 10) {
            return false;
        }
        auto v = std::stoull(digits);
        if (v > 0xFFFFFFFFull) return false;
        id = static_cast<std::uint32_t>(v);
    } else {
        id = register_locked(name);
    }
    if (id == 0) return false;
    pending_->push_back(FakeFormat{id, name.starts_with("CF_") ? platform::standard_format_name(id) : name,
                                   std::move(data), std::nullopt, false});
    return true;
}

bool FakeClipboard::set_text(const std::string& text) {
    std::lock_guard g(mutex_);
    if (!pending_) return false;
    pending_->push_back(FakeFormat{kCfUnicodeText, platform::standard_format_name(kCfUnicodeText),
                                   unicode_text_bytes(text), std::nullopt, false});
    return true;
}

bool FakeClipboard::set_file_list(const std::vector<std::string>& paths) {
    std::lock_guard g(mutex_);
    if (!pending_) return false;
    pending_->push_back(
        FakeFormat{kCfHdrop, platform::standard_format_name(kCfHdrop), hdrop_bytes(paths), std::nullopt, false});
    return true;
}

base::Result<void> FakeClipboard::set_image(std::uint32_t width, std::uint32_t height,
                                            const std::vector<std::uint8_t>& rgba) {
    auto png = base::encode_rgba_png(width, height, rgba);
    std::lock_guard g(mutex_);
    if (!pending_) {
        return base::failure("clipboard not open");
    }
    if (!png) {
        return base::failure("Conversion failure");
    }
    pending_->push_back(FakeFormat{register_locked("PNG"), "PNG", std::move(*png), std::nullopt, false});
    return {};
}

}  // namespace nimbrel::platform::fake
