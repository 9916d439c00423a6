#include "platform/selection_reader.hpp"

#include <glib.h>

#include <algorithm>
#include <thread>

#include "base/png_codec.hpp"
#include "base/sanitize.hpp"
#include "framework/log.hpp"
#include "platform/clipboard_formats.hpp"
#include "platform/uri_list.hpp"

namespace nimbrel::platform {
namespace {

constexpr const char* kSelectionReaderTarget = "nimbrel_lib::clipboard";
using Outcome = SelectionFetcher::Outcome;

bool is_image_target(const std::string& name) { return name.starts_with("image/"); }

// Text as valid UTF-8; data that starts with a UTF-16 byte-order mark is converted first.
std::string utf8_text(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        const char* from = bytes[0] == 0xFF ? "UTF-16LE" : "UTF-16BE";
        gsize written = 0;
        gchar* converted = g_convert(reinterpret_cast<const gchar*>(bytes.data() + 2),
                                     static_cast<gssize>(bytes.size() - 2) & ~static_cast<gssize>(1), "UTF-8", from,
                                     nullptr, &written, nullptr);
        if (converted != nullptr) {
            std::string out(converted, written);
            g_free(converted);
            return out;
        }
    }
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// One attempt for the current owner; no snapshot when a new owner took over meanwhile.
base::Result<std::optional<SelectionSnapshot>> fetch_once(SelectionFetcher& fetcher, SelectionFetcher::Deadline deadline,
                                                          const FetchOptions& options) {
    const bool abort_on_owner_change = options.follow_owner_changes;
    SelectionSnapshot snap;
    snap.owner = fetcher.owner();
    if (snap.owner == 0) {
        // Nobody owns the clipboard: it is empty.
        snap.complete = true;
        return snap;
    }
    snap.owner_present = true;
    auto listed = fetcher.targets(deadline, abort_on_owner_change);
    if (listed.status == Outcome::Superseded) {
        return std::nullopt;
    }
    if (listed.status == Outcome::TimedOut) {
        return base::failure("the clipboard owner did not answer within " + std::to_string(options.budget.count()) +
                             " ms");
    }
    // An owner that refuses TARGETS offers nothing we can name: an empty clipboard.
    if (listed.status != Outcome::Ok) listed.targets.clear();
    const bool has_png = std::any_of(listed.targets.begin(), listed.targets.end(),
                                     [](const SelectionFetcher::Target& t) { return t.name == "image/png"; });
    for (const auto& offered : listed.targets) {
        const auto& name = offered.name;
        if (name.empty() || platform::is_skipped_clipboard_format(name)) continue;
        if (has_png && is_image_target(name) && name != "image/png") continue;
        snap.targets.push_back(SelectionSnapshot::Target{offered.id, name, Outcome::Refused, 0, {}, 0});
    }
    // An owner that lists nothing may still be setting up, or its answer was lost: not complete,
    // so that the change is read again rather than taken for an empty clipboard.
    snap.complete = !snap.targets.empty();
    if (options.skip_concealed) {
        // A password manager's copy is recognised before anything else of it is read. A hint that
        // is listed but cannot be read (refused, not answered in time, too long) counts as secret.
        for (auto& t : snap.targets) {
            if (t.name != platform::kKdePasswordHintTarget) continue;
            auto hint = fetcher.convert({t.id, t.name}, deadline, 64, abort_on_owner_change);
            if (hint.status == Outcome::Superseded) {
                return std::nullopt;
            }
            const bool secret = hint.status != Outcome::Ok || std::string(hint.data.begin(), hint.data.end()) == "secret";
            if (secret) {
                if (hint.status != Outcome::Ok) {
                    framework::log::info(kSelectionReaderTarget, "[clipboard] the password-manager hint is listed but could not be read; "
                                          "treating the copy as secret");
                }
                snap.targets.clear();
                snap.concealed = true;
                snap.complete = true;
                return snap;
            }
        }
    }
    // The content targets first, so that the budget goes to what the clip is made of.
    std::vector<SelectionSnapshot::Target*> order;
    for (bool content : {true, false}) {
        for (auto& t : snap.targets) {
            if (platform::is_content_format(t.name) == content) order.push_back(&t);
        }
    }
    std::uint64_t used = 0;
    for (auto* target : order) {
        auto& t = *target;
        if (fetcher.now() >= deadline) {
            t.status = Outcome::TimedOut;
            snap.complete = false;
            continue;
        }
        const std::uint64_t left = options.total_bytes - used;
        auto c = fetcher.convert({t.id, t.name}, deadline, std::min(options.max_bytes, left), abort_on_owner_change);
        if (c.status == Outcome::Ok) used += c.size;
        if (c.status == Outcome::Superseded) {
            return std::nullopt;
        }
        if (c.status == Outcome::TimedOut) {
            snap.complete = false;
            framework::log::warn(kSelectionReaderTarget, "[clipboard] target '" + base::sanitize_single_line(t.name, 256) +
                                      "' did not arrive within the time budget");
        }
        t.status = c.status;
        t.type = c.type;
        t.size = c.size;
        t.data = std::move(c.data);
    }
    return snap;
}

}  // namespace

// ISO 8859-1 bytes (the STRING type) as UTF-8.
std::string latin1_to_utf8(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    out.reserve(bytes.size());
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

base::Result<SelectionSnapshot> fetch_selection(SelectionFetcher& fetcher, const FetchOptions& options) {
    const auto deadline = fetcher.now() + options.budget;
    for (;;) {
        auto snap = fetch_once(fetcher, deadline, options);
        if (!snap) return base::failure(std::move(snap.error()));
        // A new owner took over while we read: read the newest content instead.
        if (*snap) return std::move(**snap);
    }
}

std::vector<ClipboardFormat> snapshot_all_formats(SelectionFetcher& fetcher, std::uint64_t max_bytes) {
    std::vector<ClipboardFormat> out;
    auto snap = fetch_selection(fetcher, FetchOptions{kClipboardReadBudget, max_bytes, false, false});
    if (!snap) return out;
    for (auto& t : snap->targets) {
        if (t.status != Outcome::Ok && t.status != Outcome::TooLarge) continue;
        ClipboardFormat f{t.id, t.name, t.size, {}};
        if (t.status == Outcome::Ok && f.size >= 1 && f.size <= max_bytes) f.data = std::move(t.data);
        out.push_back(std::move(f));
    }
    return out;
}

SelectionClipboardReader::SelectionClipboardReader(Connect connect, std::chrono::milliseconds budget,
                                                   std::function<unsigned long()> own_window,
                                                   ImageDecoder decode_other_image)
    : connect_(std::move(connect)),
      budget_(budget),
      own_window_(std::move(own_window)),
      decode_other_image_(std::move(decode_other_image)) {}

SelectionClipboardReader::~SelectionClipboardReader() = default;

base::Result<void> SelectionClipboardReader::connect() {
    if (fetcher_) return {};
    auto fetcher = connect_();
    if (!fetcher) return base::failure(std::move(fetcher.error()));
    fetcher_ = std::move(*fetcher);
    return {};
}

std::uint64_t SelectionClipboardReader::sequence_number() {
    if (!connect()) return 0;
    refetch_incomplete_ = true;
    return fetcher_->owner_changes();
}

bool SelectionClipboardReader::wait_for_change(std::chrono::milliseconds timeout) {
    if (!connect()) {
        std::this_thread::sleep_for(timeout);
        return false;
    }
    return fetcher_->wait_for_owner_change(timeout);
}

base::Result<const SelectionSnapshot*> SelectionClipboardReader::snapshot() {
    if (auto connected = connect(); !connected) return base::failure(std::move(connected.error()));
    auto seq = fetcher_->owner_changes();
    // An incomplete fetch serves the rest of its poll and is fetched again at the next one.
    if (snapshot_ && snapshot_sequence_ == seq && (snapshot_->complete || !refetch_incomplete_)) return &*snapshot_;
    // So does a failed one: an owner that let the whole budget pass will not answer 30 ms later.
    if (failure_ && failure_sequence_ == seq && !refetch_incomplete_) return base::failure(*failure_);
    refetch_incomplete_ = false;
    failure_.reset();
    // A change may replace the one whose marker was checked; its own marker is checked here.
    auto snap = fetch_selection(
        *fetcher_, FetchOptions{budget_, platform::kMaxFormatBytes, true, true, platform::kMaxChangeFormatBytes});
    if (!snap) {
        failure_ = snap.error();
        failure_sequence_ = fetcher_->owner_changes();
        return base::failure(std::move(snap.error()));
    }
    snapshot_ = std::move(*snap);
    // Owner changes that arrived during the fetch restarted it, so the content belongs to the
    // latest change seen.
    snapshot_sequence_ = fetcher_->owner_changes();
    return &*snapshot_;
}

bool SelectionClipboardReader::conceal_marker_present() {
    // The fetch reads the marker before anything else and stops there when it says secret, so
    // content marked secret is never converted; the same fetch then serves the change's reads.
    auto snap = snapshot();
    return snap && (*snap)->concealed;
}

base::Result<void> SelectionClipboardReader::open() {
    if (auto snap = snapshot(); !snap) return base::failure(std::move(snap.error()));
    return {};
}

std::optional<bool> SelectionClipboardReader::written_by_this_program() {
    if (!own_window_) return std::nullopt;
    if (!snapshot_) return false;
    const unsigned long own = own_window_();
    return own != 0 && snapshot_->owner == own;
}

void SelectionClipboardReader::release_change() {
    if (!snapshot_) return;
    // Who wrote it and whether it was secret stay known; its data goes, and a later read of the
    // same change fetches it again.
    for (auto& t : snapshot_->targets) std::vector<std::uint8_t>().swap(t.data);
    snapshot_->complete = false;
}

bool SelectionClipboardReader::owner_listed_nothing() {
    return snapshot_ && snapshot_->owner_present && !snapshot_->concealed && snapshot_->targets.empty();
}

std::vector<ClipboardFormat> SelectionClipboardReader::formats(std::uint64_t max_bytes) {
    std::vector<ClipboardFormat> out;
    if (!snapshot_) return out;
    for (const auto& t : snapshot_->targets) {
        if (t.status != Outcome::Ok && t.status != Outcome::TooLarge) continue;
        ClipboardFormat f{t.id, t.name, t.size, {}};
        if (t.status == Outcome::Ok && f.size >= 1 && f.size <= max_bytes) f.data = t.data;
        out.push_back(std::move(f));
    }
    return out;
}

const SelectionSnapshot::Target* SelectionClipboardReader::target(const std::string& name) {
    if (!snapshot_) return nullptr;
    for (const auto& t : snapshot_->targets) {
        if (t.name == name && t.status == Outcome::Ok) return &t;
    }
    return nullptr;
}

std::vector<std::string> SelectionClipboardReader::file_list() {
    const auto* t = target("text/uri-list");
    if (t == nullptr) return {};
    return platform::local_paths_from_uri_list(utf8_text(t->data), fetcher_->host_name());
}

std::optional<ClipboardHtml> SelectionClipboardReader::html() {
    const auto* t = target("text/html");
    if (t == nullptr) return std::nullopt;
    auto text = utf8_text(t->data);
    return ClipboardHtml{std::vector<std::uint8_t>(text.begin(), text.end()), false};
}

std::optional<std::vector<std::uint8_t>> SelectionClipboardReader::raw_format(std::uint32_t, std::uint64_t) {
    // X11 clipboards carry no device-independent bitmaps; pictures come as image targets.
    return std::nullopt;
}

ClipboardText SelectionClipboardReader::read_text() {
    if (auto snap = snapshot(); !snap) return ClipboardText{ClipboardReadStatus::Failed, {}, std::move(snap.error())};
    // The text targets in order of preference; older applications offer only the ICCCM ones.
    for (const char* name : {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT", "COMPOUND_TEXT",
                             "text/plain"}) {
        const auto* t = target(name);
        if (t == nullptr) continue;
        const std::string_view n = name;
        std::optional<std::string> text;
        if (n == "TEXT" || n == "COMPOUND_TEXT") {
            // TEXT comes in whatever type the owner chose; the window system decodes compound text.
            const std::string type = fetcher_->type_name(t->type);
            if (type == "STRING") {
                text = latin1_to_utf8(t->data);
            } else if (type == "UTF8_STRING") {
                text = utf8_text(t->data);
            } else {
                text = fetcher_->legacy_text_to_utf8(t->type, t->data);
            }
        } else if (n == "STRING") {
            text = latin1_to_utf8(t->data);
        } else if (n == "text/plain") {
            // No charset named: UTF-8 when it is valid, else the Latin-1 of old applications.
            text = utf8_text(t->data);
            if (!base::is_valid_utf8(*text)) text = latin1_to_utf8(t->data);
        } else {
            text = utf8_text(t->data);
        }
        if (!text) continue;
        auto nul = text->find('\0');
        if (nul != std::string::npos) text->resize(nul);
        return ClipboardText{ClipboardReadStatus::Ok, base::to_valid_utf8(*text), {}};
    }
    return {};
}

ClipboardImage SelectionClipboardReader::read_image() {
    if (auto snap = snapshot(); !snap) return ClipboardImage{ClipboardReadStatus::Failed, 0, 0, {}, std::move(snap.error())};
    if (const auto* png = target("image/png")) {
        auto decoded = base::decode_png_rgba(png->data);
        if (!decoded) return ClipboardImage{ClipboardReadStatus::Failed, 0, 0, {}, std::move(decoded.error())};
        return ClipboardImage{ClipboardReadStatus::Ok, decoded->width, decoded->height, std::move(decoded->pixels), {}};
    }
    for (const auto& t : snapshot_->targets) {
        if (t.status != Outcome::Ok || !is_image_target(t.name) || t.data.empty()) continue;
        if (!decode_other_image_) {
            return ClipboardImage{ClipboardReadStatus::Failed, 0, 0, {}, "no decoder for " + t.name};
        }
        return decode_other_image_(t.data);
    }
    return {};
}

}  // namespace nimbrel::platform
