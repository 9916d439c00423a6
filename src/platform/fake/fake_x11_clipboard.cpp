#include "platform/fake/fake_x11_clipboard.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "base/png_codec.hpp"
#include "base/sanitize.hpp"
#include "platform/clipboard_formats.hpp"

namespace nimbrel::platform::fake {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }
std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

std::string latin1_to_utf8(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    for (std::uint8_t b : bytes) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The local paths of a text/uri-list: file URIs without a host or with "localhost", decoded.
std::vector<std::string> local_paths(const std::string& list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < list.size()) {
        auto end = list.find('\n', start);
        if (end == std::string::npos) end = list.size();
        std::string line = list.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#' || !line.starts_with("file://")) continue;
        std::string rest = line.substr(7);
        auto slash = rest.find('/');
        if (slash == std::string::npos) continue;
        const std::string host = rest.substr(0, slash);
        if (!host.empty() && host != "localhost") continue;
        std::string path;
        const std::string encoded = rest.substr(slash);
        for (std::size_t i = 0; i < encoded.size(); ++i) {
            if (encoded[i] == '%' && i + 2 < encoded.size() && hex_value(encoded[i + 1]) >= 0 &&
                hex_value(encoded[i + 2]) >= 0) {
                path.push_back(static_cast<char>(hex_value(encoded[i + 1]) * 16 + hex_value(encoded[i + 2])));
                i += 2;
            } else {
                path.push_back(encoded[i]);
            }
        }
        out.push_back(std::move(path));
    }
    return out;
}

std::string uri_of(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

}  // namespace

// The program's own writer: a window of its own that takes the selection when it publishes.
class FakeX11Clipboard::Writer final : public ClipboardWriter {
public:
    explicit Writer(FakeX11Clipboard& clipboard) : clipboard_(clipboard) {}

    base::Result<void> open() override {
        pending_.reset();
        return {};
    }
    base::Result<void> finish() override {
        if (!pending_) return {};
        clipboard_.take_ownership(FakeOwner{kOwnWindow, std::move(*pending_), FakeAnswer::Data});
        pending_.reset();
        return {};
    }
    std::vector<ClipboardFormat> formats(std::uint64_t max_bytes) override {
        std::vector<ClipboardFormat> out;
        std::lock_guard g(clipboard_.mutex_);
        if (!clipboard_.owner_) return out;
        for (const auto& t : clipboard_.owner_->targets) {
            if (t.answer != FakeAnswer::Data || clipboard::is_skipped_clipboard_format(t.name)) continue;
            ClipboardFormat f{clipboard_.atom_locked(t.name), t.name, t.reported_size.value_or(t.data.size()), {}};
            if (!t.reported_size && f.size >= 1 && f.size <= max_bytes) f.data = t.data;
            out.push_back(std::move(f));
        }
        return out;
    }
    base::Result<void> empty() override {
        pending_.emplace();
        return {};
    }
    bool set_format(const std::string& name, std::vector<std::uint8_t> data) override {
        if (!pending_ || name.empty()) return false;
        pending_->push_back(FakeTarget{name, std::move(data), FakeAnswer::Data});
        return true;
    }
    bool set_text(const std::string& text) override {
        if (!pending_) return false;
        for (const char* name : {"UTF8_STRING", "text/plain;charset=utf-8", "TEXT", "text/plain"}) {
            pending_->push_back(FakeTarget{name, bytes_of(text), FakeAnswer::Data});
        }
        return true;
    }
    bool set_file_list(const std::vector<std::string>& paths) override {
        if (!pending_) return false;
        std::string uris, plain;
        for (const auto& p : paths) {
            uris += uri_of(p) + "\r\n";
            plain += (plain.empty() ? "" : "\n") + p;
        }
        pending_->push_back(FakeTarget{"text/uri-list", bytes_of(uris), FakeAnswer::Data});
        pending_->push_back(FakeTarget{"UTF8_STRING", bytes_of(plain), FakeAnswer::Data});
        return true;
    }
    base::Result<void> set_image(std::uint32_t width, std::uint32_t height,
                                 const std::vector<std::uint8_t>& rgba) override {
        if (!pending_) return base::failure(std::string());
        auto png = capture::encode_rgba_png(width, height, rgba);
        if (!png) return base::failure("the picture could not be encoded");
        pending_->push_back(FakeTarget{"image/png", std::move(*png), FakeAnswer::Data});
        return {};
    }
    std::optional<bool> owns_content() override { return clipboard_.owner_window() == kOwnWindow; }

private:
    FakeX11Clipboard& clipboard_;
    std::optional<std::vector<FakeTarget>> pending_;
};

FakeX11Clipboard::FakeX11Clipboard() : writer_(std::make_shared<Writer>(*this)) {}

void FakeX11Clipboard::set_owner_locked(std::optional<FakeOwner> owner) {
    owner_ = std::move(owner);
    ++owner_changes_;
    changed_.notify_all();
}

void FakeX11Clipboard::take_ownership(FakeOwner owner) {
    std::lock_guard g(mutex_);
    set_owner_locked(std::move(owner));
}

void FakeX11Clipboard::copy_text(unsigned long window, const std::string& text) {
    take_ownership(FakeOwner{window,
                             {FakeTarget{"TARGETS", {}, FakeAnswer::Data}, FakeTarget{"UTF8_STRING", bytes_of(text)},
                              FakeTarget{"text/plain;charset=utf-8", bytes_of(text)}},
                             FakeAnswer::Data});
}

void FakeX11Clipboard::answer_targets(FakeAnswer answer) {
    std::lock_guard g(mutex_);
    if (owner_) owner_->targets_answer = answer;
}

void FakeX11Clipboard::owner_vanishes() {
    std::lock_guard g(mutex_);
    set_owner_locked(std::nullopt);
}

void FakeX11Clipboard::take_over_during_conversion(std::string target, FakeOwner next) {
    std::lock_guard g(mutex_);
    takeover_.emplace(std::move(target), std::move(next));
}

std::vector<std::string> FakeX11Clipboard::take_conversions() {
    std::lock_guard g(mutex_);
    return std::exchange(conversions_, {});
}

std::optional<unsigned long> FakeX11Clipboard::owner_window() const {
    std::lock_guard g(mutex_);
    if (!owner_) return std::nullopt;
    return owner_->window;
}

std::vector<FakeTarget> FakeX11Clipboard::owner_targets() const {
    std::lock_guard g(mutex_);
    return owner_ ? owner_->targets : std::vector<FakeTarget>{};
}

std::uint32_t FakeX11Clipboard::atom_locked(const std::string& name) {
    auto [it, added] = atoms_.emplace(name, static_cast<std::uint32_t>(atoms_.size() + 100));
    return it->second;
}

FakeX11Clipboard::Got FakeX11Clipboard::convert_locked(const std::string& name, std::vector<std::uint8_t>& out) {
    conversions_.push_back(std::to_string(owner_ ? owner_->window : 0) + ":" + name);
    if (takeover_ && takeover_->first == name) {
        auto next = std::move(takeover_->second);
        takeover_.reset();
        set_owner_locked(std::move(next));
        return Got::Superseded;
    }
    if (!owner_) return Got::Refused;
    if (name == "TARGETS") {
        if (owner_->targets_answer != FakeAnswer::Data) {
            return owner_->targets_answer == FakeAnswer::Never ? Got::Never : Got::Refused;
        }
        return Got::Data;
    }
    for (const auto& t : owner_->targets) {
        if (t.name != name) continue;
        if (t.answer == FakeAnswer::Never) return Got::Never;
        if (t.answer == FakeAnswer::Refuse) return Got::Refused;
        out = t.data;
        return Got::Data;
    }
    return Got::Refused;
}

std::optional<std::uint64_t> FakeX11Clipboard::reported_size_locked(const std::string& name) const {
    if (!owner_) return std::nullopt;
    for (const auto& t : owner_->targets) {
        if (t.name == name) return t.reported_size;
    }
    return std::nullopt;
}

const FakeX11Clipboard::Snapshot* FakeX11Clipboard::snapshot(std::string& error) {
    std::lock_guard g(mutex_);
    if (snapshot_ && snapshot_->sequence == owner_changes_ && snapshot_->complete) return &*snapshot_;
    for (;;) {
        Snapshot snap;
        if (!owner_) {
            snap.complete = true;
            snap.sequence = owner_changes_;
            snapshot_ = std::move(snap);
            return &*snapshot_;
        }
        snap.owner_present = true;
        snap.owner = owner_->window;
        std::vector<std::uint8_t> ignored;
        const auto listed = convert_locked("TARGETS", ignored);
        if (listed == Got::Superseded) continue;
        if (listed == Got::Never) {
            error = "the clipboard owner did not answer within 5000 ms";
            snapshot_.reset();
            return nullptr;
        }
        std::vector<std::string> names;
        if (listed == Got::Data) {
            for (const auto& t : owner_->targets) {
                if (std::find(names.begin(), names.end(), t.name) == names.end()) names.push_back(t.name);
            }
        }
        const bool has_png = std::find(names.begin(), names.end(), "image/png") != names.end();
        std::erase_if(names, [&](const std::string& n) {
            return n.empty() || clipboard::is_skipped_clipboard_format(n) ||
                   (has_png && n.starts_with("image/") && n != "image/png");
        });
        snap.complete = !names.empty();
        bool superseded = false;
        if (std::find(names.begin(), names.end(), clipboard::kKdePasswordHintTarget) != names.end()) {
            std::vector<std::uint8_t> hint;
            const auto got = convert_locked(std::string(clipboard::kKdePasswordHintTarget), hint);
            if (got == Got::Superseded) continue;
            if (got != Got::Data || text_of(hint) == "secret") {
                snap.concealed = true;
                snap.complete = true;
                snap.sequence = owner_changes_;
                snapshot_ = std::move(snap);
                return &*snapshot_;
            }
        }
        // Content targets first; one that never answers spends the budget of all that follow.
        std::stable_partition(names.begin(), names.end(),
                              [](const std::string& n) { return clipboard::is_content_format(n); });
        bool budget_spent = false;
        for (const auto& name : names) {
            if (budget_spent) break;
            std::vector<std::uint8_t> data;
            const auto got = convert_locked(name, data);
            if (got == Got::Superseded) {
                superseded = true;
                break;
            }
            if (got == Got::Never) {
                budget_spent = true;
                snap.complete = false;
            } else if (got == Got::Data) {
                auto size = reported_size_locked(name);
                if (size && *size > clipboard::kMaxFormatBytes) {
                    snap.targets.push_back(FakeTarget{name, {}, FakeAnswer::Data, size});
                } else {
                    snap.targets.push_back(FakeTarget{name, std::move(data), FakeAnswer::Data});
                }
            }
        }
        if (superseded) continue;
        snap.sequence = owner_changes_;
        snapshot_ = std::move(snap);
        return &*snapshot_;
    }
}

std::uint64_t FakeX11Clipboard::sequence_number() {
    std::lock_guard g(mutex_);
    return owner_changes_;
}

bool FakeX11Clipboard::wait_for_change(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const auto seen = owner_changes_;
    return changed_.wait_for(lock, timeout, [&] { return owner_changes_ != seen; });
}

bool FakeX11Clipboard::conceal_marker_present() {
    std::string error;
    const auto* snap = snapshot(error);
    return snap != nullptr && snap->concealed;
}

base::Result<void> FakeX11Clipboard::open() {
    std::string error;
    if (snapshot(error) == nullptr) return base::failure(error);
    return {};
}

std::vector<ClipboardFormat> FakeX11Clipboard::formats(std::uint64_t max_bytes) {
    std::lock_guard g(mutex_);
    std::vector<ClipboardFormat> out;
    if (!snapshot_) return out;
    for (const auto& t : snapshot_->targets) {
        ClipboardFormat f{atom_locked(t.name), t.name, t.reported_size.value_or(t.data.size()), {}};
        if (!t.reported_size && f.size >= 1 && f.size <= max_bytes) f.data = t.data;
        out.push_back(std::move(f));
    }
    return out;
}

bool FakeX11Clipboard::owner_listed_nothing() {
    std::lock_guard g(mutex_);
    return snapshot_ && snapshot_->owner_present && !snapshot_->concealed && snapshot_->targets.empty() &&
           !snapshot_->complete;
}

const FakeTarget* FakeX11Clipboard::target(const std::string& name) const {
    if (!snapshot_) return nullptr;
    for (const auto& t : snapshot_->targets) {
        if (t.name == name && !t.reported_size) return &t;
    }
    return nullptr;
}

std::vector<std::string> FakeX11Clipboard::file_list() {
    std::lock_guard g(mutex_);
    const auto* t = target("text/uri-list");
    return t != nullptr ? local_paths(text_of(t->data)) : std::vector<std::string>{};
}

std::optional<ClipboardHtml> FakeX11Clipboard::html() {
    std::lock_guard g(mutex_);
    const auto* t = target("text/html");
    if (t == nullptr) return std::nullopt;
    return ClipboardHtml{t->data, false};
}

std::optional<std::vector<std::uint8_t>> FakeX11Clipboard::raw_format(std::uint32_t, std::uint64_t) {
    // Pictures come as image targets on X11; there is no bitmap format to fall back on.
    return std::nullopt;
}

ClipboardText FakeX11Clipboard::read_text() {
    std::string error;
    if (snapshot(error) == nullptr) return ClipboardText{ClipboardReadStatus::Failed, {}, error};
    std::lock_guard g(mutex_);
    for (const char* name : {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "text/plain"}) {
        const auto* t = target(name);
        if (t == nullptr) continue;
        const std::string_view n = name;
        std::string text = text_of(t->data);
        if (n == "STRING" || (n == "text/plain" && !app::is_valid_utf8(text))) text = latin1_to_utf8(t->data);
        if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
        return ClipboardText{ClipboardReadStatus::Ok, app::to_valid_utf8(text), {}};
    }
    return {};
}

ClipboardImage FakeX11Clipboard::read_image() {
    std::string error;
    if (snapshot(error) == nullptr) return ClipboardImage{ClipboardReadStatus::Failed, 0, 0, {}, error};
    std::lock_guard g(mutex_);
    const auto* png = target("image/png");
    if (png == nullptr) return {};
    auto decoded = capture::decode_png_rgba(png->data, &error);
    if (!decoded) return ClipboardImage{ClipboardReadStatus::Failed, 0, 0, {}, error};
    return ClipboardImage{ClipboardReadStatus::Ok, decoded->width, decoded->height, std::move(decoded->pixels), {}};
}

std::optional<bool> FakeX11Clipboard::written_by_this_program() {
    std::lock_guard g(mutex_);
    return snapshot_ && snapshot_->owner == kOwnWindow;
}

void FakeX11Clipboard::release_change() {
    std::lock_guard g(mutex_);
    if (!snapshot_) return;
    for (auto& t : snapshot_->targets) std::vector<std::uint8_t>().swap(t.data);
    snapshot_->complete = false;
}

}  // namespace nimbrel::platform::fake
