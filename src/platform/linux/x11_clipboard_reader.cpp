#include "platform/linux/x11_clipboard_reader.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "base/sanitize.hpp"
#include "base/png_codec.hpp"
#include "platform/clipboard_formats.hpp"
#include "platform/linux/uri_list.hpp"
#include "framework/log.hpp"
#include "platform/linux/x11_atom_list.hpp"

namespace nimbrel::platform::linux_backend {
namespace {

constexpr const char* kLogTarget = "nimbrel_lib::clipboard";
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

// Text of a type Xlib knows (COMPOUND_TEXT, STRING, UTF8_STRING, the locale's own) as UTF-8;
// nothing when Xlib cannot convert it.
std::optional<std::string> text_property_to_utf8(Display* display, Atom type, const std::vector<std::uint8_t>& bytes) {
    XTextProperty prop{};
    prop.value = const_cast<unsigned char*>(bytes.data());
    prop.encoding = type;
    prop.format = 8;
    prop.nitems = bytes.size();
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(display, &prop, &list, &count) < Success || list == nullptr) return std::nullopt;
    // Items are the NUL-separated parts of the text; they are joined back with the NULs that
    // read_text then cuts at, as for any other text.
    std::string out;
    for (int i = 0; i < count; ++i) {
        if (i > 0) out.push_back('\0');
        out += list[i];
    }
    XFreeStringList(list);
    return out;
}

ClipboardImage decode_with_pixbuf(const std::vector<std::uint8_t>& bytes) {
    ClipboardImage out;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool too_large = false;
    auto on_size = +[](GdkPixbufLoader* l, gint w, gint h, gpointer flag) {
        if (w <= 0 || h <= 0 ||
            static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > capture::kMaxImagePixels) {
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

// The atoms of a TARGETS answer in its order, without None and repeats; none when it was refused.
std::vector<Atom> offered_atoms(const SelectionFetcher::Conversion& targets) {
    std::vector<Atom> atoms;
    if (targets.status != Outcome::Ok) return atoms;
    for (auto a : atoms_from_property(targets.data, targets.format)) atoms.push_back(a);
    return atoms;
}

// One attempt for the current owner; superseded is set when the owner changed meanwhile.
std::optional<SelectionSnapshot> fetch_once(SelectionFetcher& fetcher, SelectionFetcher::Deadline deadline,
                                            const FetchOptions& options, bool& superseded, std::string& error) {
    const bool abort_on_owner_change = options.follow_owner_changes;
    auto& conn = fetcher.connection();
    SelectionSnapshot snap;
    snap.owner = fetcher.owner();
    if (snap.owner == None) {
        // Nobody owns the clipboard: it is empty.
        snap.complete = true;
        return snap;
    }
    snap.owner_present = true;
    auto targets = fetcher.convert(conn.atom("TARGETS"), deadline, 1 << 20, abort_on_owner_change);
    if (targets.status == Outcome::Superseded) {
        superseded = true;
        return std::nullopt;
    }
    if (targets.status == Outcome::TimedOut) {
        error = "the clipboard owner did not answer within " + std::to_string(options.budget.count()) + " ms";
        return std::nullopt;
    }
    // An owner that refuses TARGETS offers nothing we can name: an empty clipboard.
    const auto atoms = offered_atoms(targets);
    std::vector<std::string> names;
    for (Atom a : atoms) names.push_back(conn.atom_name(a));
    const bool has_png = std::find(names.begin(), names.end(), "image/png") != names.end();
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        const auto& name = names[i];
        if (name.empty() || clipboard::is_skipped_clipboard_format(name)) continue;
        if (has_png && is_image_target(name) && name != "image/png") continue;
        snap.targets.push_back(SelectionSnapshot::Target{atoms[i], name, Outcome::Refused, None, {}, 0});
    }
    // An owner that lists nothing may still be setting up, or its answer was lost: not complete,
    // so that the change is read again rather than taken for an empty clipboard.
    snap.complete = !snap.targets.empty();
    if (options.skip_concealed) {
        // A password manager's copy is recognised before anything else of it is read. A hint that
        // is listed but cannot be read (refused, not answered in time, too long) counts as secret.
        for (auto& t : snap.targets) {
            if (t.name != clipboard::kKdePasswordHintTarget) continue;
            auto hint = fetcher.convert(t.atom, deadline, 64, abort_on_owner_change);
            if (hint.status == Outcome::Superseded) {
                superseded = true;
                return std::nullopt;
            }
            const bool secret = hint.status != Outcome::Ok || std::string(hint.data.begin(), hint.data.end()) == "secret";
            if (secret) {
                if (hint.status != Outcome::Ok) {
                    log::info(kLogTarget, "[clipboard] the password-manager hint is listed but could not be read; "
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
            if (clipboard::is_content_format(t.name) == content) order.push_back(&t);
        }
    }
    std::uint64_t used = 0;
    for (auto* target : order) {
        auto& t = *target;
        if (std::chrono::steady_clock::now() >= deadline) {
            t.status = Outcome::TimedOut;
            snap.complete = false;
            continue;
        }
        const std::uint64_t left = options.total_bytes - used;
        auto c = fetcher.convert(t.atom, deadline, std::min(options.max_bytes, left), abort_on_owner_change);
        if (c.status == Outcome::Ok) used += c.size;
        if (c.status == Outcome::Superseded) {
            superseded = true;
            return std::nullopt;
        }
        if (c.status == Outcome::TimedOut) {
            snap.complete = false;
            log::warn(kLogTarget, "[clipboard] target '" + app::sanitize_single_line(t.name, 256) +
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

std::optional<SelectionSnapshot> fetch_selection(SelectionFetcher& fetcher, const FetchOptions& options,
                                                 std::string& error) {
    const auto deadline = std::chrono::steady_clock::now() + options.budget;
    for (;;) {
        bool superseded = false;
        auto snap = fetch_once(fetcher, deadline, options, superseded, error);
        // A new owner took over while we read: read the newest content instead.
        if (!superseded) return snap;
    }
}

X11ClipboardReader::X11ClipboardReader(std::chrono::milliseconds budget, std::function<unsigned long()> own_window)
    : budget_(budget), own_window_(std::move(own_window)) {}
X11ClipboardReader::~X11ClipboardReader() {
    fetcher_.reset();
    connection_.reset();
}

bool X11ClipboardReader::connect(std::string& error) {
    if (fetcher_) return true;
    connection_ = X11Connection::open();
    if (!connection_) {
        error = "cannot open the X display";
        return false;
    }
    fetcher_ = std::make_unique<SelectionFetcher>(*connection_, true);
    return true;
}

std::uint64_t X11ClipboardReader::sequence_number() {
    std::string error;
    if (!connect(error)) return 0;
    refetch_incomplete_ = true;
    return fetcher_->owner_changes();
}

bool X11ClipboardReader::wait_for_change(std::chrono::milliseconds timeout) {
    std::string error;
    if (!connect(error)) {
        std::this_thread::sleep_for(timeout);
        return false;
    }
    return fetcher_->wait_for_owner_change(timeout);
}

const SelectionSnapshot* X11ClipboardReader::snapshot(std::string& error) {
    if (!connect(error)) return nullptr;
    auto seq = fetcher_->owner_changes();
    // An incomplete fetch serves the rest of its poll and is fetched again at the next one.
    if (snapshot_ && snapshot_sequence_ == seq && (snapshot_->complete || !refetch_incomplete_)) return &*snapshot_;
    // So does a failed one: an owner that let the whole budget pass will not answer 30 ms later.
    if (failure_ && failure_sequence_ == seq && !refetch_incomplete_) {
        error = *failure_;
        return nullptr;
    }
    refetch_incomplete_ = false;
    failure_.reset();
    // A change may replace the one whose marker was checked; its own marker is checked here.
    auto snap = fetch_selection(
        *fetcher_, FetchOptions{budget_, clipboard::kMaxFormatBytes, true, true, clipboard::kMaxChangeFormatBytes}, error);
    if (!snap) {
        failure_ = error;
        failure_sequence_ = fetcher_->owner_changes();
        return nullptr;
    }
    snapshot_ = std::move(snap);
    // Owner changes that arrived during the fetch restarted it, so the content belongs to the
    // latest change seen.
    snapshot_sequence_ = fetcher_->owner_changes();
    return &*snapshot_;
}

bool X11ClipboardReader::conceal_marker_present() {
    // The fetch reads the marker before anything else and stops there when it says secret, so
    // content marked secret is never converted; the same fetch then serves the change's reads.
    std::string error;
    const auto* snap = snapshot(error);
    return snap != nullptr && snap->concealed;
}

base::Result<void> X11ClipboardReader::open() {
    std::string error;
    if (snapshot(error) == nullptr) return base::failure(error);
    return {};
}

std::optional<bool> X11ClipboardReader::written_by_this_program() {
    if (!own_window_) return std::nullopt;
    if (!snapshot_) return false;
    const unsigned long own = own_window_();
    return own != 0 && snapshot_->owner == own;
}

void X11ClipboardReader::release_change() {
    if (!snapshot_) return;
    // Who wrote it and whether it was secret stay known; its data goes, and a later read of the
    // same change fetches it again.
    for (auto& t : snapshot_->targets) std::vector<std::uint8_t>().swap(t.data);
    snapshot_->complete = false;
}

bool X11ClipboardReader::owner_listed_nothing() {
    return snapshot_ && snapshot_->owner_present && !snapshot_->concealed && snapshot_->targets.empty();
}

std::vector<ClipboardFormat> X11ClipboardReader::formats(std::uint64_t max_bytes) {
    std::vector<ClipboardFormat> out;
    if (!snapshot_) return out;
    for (const auto& t : snapshot_->targets) {
        if (t.status != Outcome::Ok && t.status != Outcome::TooLarge) continue;
        ClipboardFormat f{static_cast<std::uint32_t>(t.atom), t.name, t.size, {}};
        if (t.status == Outcome::Ok && f.size >= 1 && f.size <= max_bytes) f.data = t.data;
        out.push_back(std::move(f));
    }
    return out;
}

const SelectionSnapshot::Target* X11ClipboardReader::target(const std::string& name) {
    if (!snapshot_) return nullptr;
    for (const auto& t : snapshot_->targets) {
        if (t.name == name && t.status == Outcome::Ok) return &t;
    }
    return nullptr;
}

std::vector<std::string> X11ClipboardReader::file_list() {
    const auto* t = target("text/uri-list");
    if (t == nullptr) return {};
    return clipboard::local_paths_from_uri_list(utf8_text(t->data), local_host_name());
}

std::optional<ClipboardHtml> X11ClipboardReader::html() {
    const auto* t = target("text/html");
    if (t == nullptr) return std::nullopt;
    auto text = utf8_text(t->data);
    return ClipboardHtml{std::vector<std::uint8_t>(text.begin(), text.end()), false};
}

std::optional<std::vector<std::uint8_t>> X11ClipboardReader::raw_format(std::uint32_t, std::uint64_t) {
    // X11 clipboards carry no device-independent bitmaps; pictures come as image targets.
    return std::nullopt;
}

ClipboardText X11ClipboardReader::read_text() {
    std::string error;
    if (snapshot(error) == nullptr) return ClipboardText{ClipboardReadStatus::Failed, {}, error};
    // The text targets in order of preference; older applications offer only the ICCCM ones.
    Display* display = connection_->display();
    const Atom utf8_string = connection_->atom("UTF8_STRING");
    for (const char* name : {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT", "COMPOUND_TEXT",
                             "text/plain"}) {
        const auto* t = target(name);
        if (t == nullptr) continue;
        const std::string_view n = name;
        std::optional<std::string> text;
        if (n == "STRING" || (n == "TEXT" && t->type == XA_STRING)) {
            text = latin1_to_utf8(t->data);
        } else if (n == "TEXT" || n == "COMPOUND_TEXT") {
            // TEXT comes in whatever type the owner chose; Xlib converts compound text.
            text = t->type == utf8_string ? utf8_text(t->data) : text_property_to_utf8(display, t->type, t->data);
        } else if (n == "text/plain") {
            // No charset named: UTF-8 when it is valid, else the Latin-1 of old applications.
            text = utf8_text(t->data);
            if (!app::is_valid_utf8(*text)) text = latin1_to_utf8(t->data);
        } else {
            text = utf8_text(t->data);
        }
        if (!text) continue;
        auto nul = text->find('\0');
        if (nul != std::string::npos) text->resize(nul);
        return ClipboardText{ClipboardReadStatus::Ok, app::to_valid_utf8(*text), {}};
    }
    return {};
}

ClipboardImage X11ClipboardReader::read_image() {
    std::string error;
    if (snapshot(error) == nullptr) return ClipboardImage{ClipboardReadStatus::Failed, 0, 0, {}, error};
    if (const auto* png = target("image/png")) {
        auto decoded = capture::decode_png_rgba(png->data, &error);
        if (!decoded) return ClipboardImage{ClipboardReadStatus::Failed, 0, 0, {}, error};
        return ClipboardImage{ClipboardReadStatus::Ok, decoded->width, decoded->height, std::move(decoded->pixels), {}};
    }
    for (const auto& t : snapshot_->targets) {
        if (t.status == Outcome::Ok && is_image_target(t.name) && !t.data.empty()) return decode_with_pixbuf(t.data);
    }
    return {};
}

}  // namespace nimbrel::platform::linux_backend
