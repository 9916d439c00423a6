#include "platform/linux/x11_selection.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <string>

#include "platform/linux/x11_atom_list.hpp"

namespace nimbrel::platform::linux_backend {
namespace {

// Each conversion asks for its answer in the next of these properties, so that the late answer to
// a conversion we gave up on names another property than the one awaited now.
constexpr unsigned kPropertyPool = 16;

}  // namespace

X11Selection::X11Selection(X11Connection& connection, bool watch_owner, const char* selection)
    : connection_(connection) {
    Display* d = connection_.display();
    XSetWindowAttributes attrs{};
    attrs.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(d, connection_.root(), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                            CWEventMask, &attrs);
    clipboard_ = connection_.atom(selection);
    incr_ = connection_.atom("INCR");
    property_ = connection_.atom("NIMBREL_SELECTION_0");
    if (watch_owner) {
        int event_base = 0, error_base = 0;
        if (XFixesQueryExtension(d, &event_base, &error_base)) {
            XFixesSelectSelectionInput(d, window_, clipboard_, XFixesSetSelectionOwnerNotifyMask);
            xfixes_event_base_ = event_base;
        }
    }
    // Synced, so that the server watches for owner changes before the first one we may cause or
    // await (another client's request can otherwise be handled before ours).
    XSync(d, False);
}

X11Selection::~X11Selection() {
    XDestroyWindow(connection_.display(), window_);
    connection_.take_error();
}

void X11Selection::rotate_property() {
    property_index_ = (property_index_ + 1) % kPropertyPool;
    property_ = connection_.atom("NIMBREL_SELECTION_" + std::to_string(property_index_));
}

bool X11Selection::note_owner_change(const XEvent& ev) {
    if (xfixes_event_base_ < 0 || ev.type != xfixes_event_base_ + XFixesSelectionNotify) return false;
    // Only the server reports owner changes; another client's copy of such an event is ignored.
    if (ev.xany.send_event) return false;
    const auto* n = reinterpret_cast<const XFixesSelectionNotifyEvent*>(&ev);
    if (n->selection != clipboard_) return false;
    ++changes_;
    owner_time_ = n->selection_timestamp;
    return true;
}

std::uint64_t X11Selection::owner_changes() {
    Display* d = connection_.display();
    XEvent ev;
    while (XPending(d) > 0) {
        XNextEvent(d, &ev);
        note_owner_change(ev);
    }
    return changes_;
}

bool X11Selection::wait_for_owner_change(std::chrono::milliseconds timeout) {
    auto before = owner_changes();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    Display* d = connection_.display();
    for (;;) {
        if (owner_changes() != before) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left.count()) + 1);
    }
}

::Window X11Selection::owner() { return XGetSelectionOwner(connection_.display(), clipboard_); }

bool X11Selection::next_event(XEvent& ev, Deadline deadline) {
    Display* d = connection_.display();
    for (;;) {
        if (XPending(d) > 0) {
            XNextEvent(d, &ev);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left.count()) + 1);
    }
}

std::optional<X11Selection::Outcome> X11Selection::await_answer(Atom target, Time request_time, Deadline deadline,
                                                                bool abort_on_owner_change, XEvent& ev) {
    for (;;) {
        if (!next_event(ev, deadline)) return Outcome::TimedOut;
        if (note_owner_change(ev)) {
            if (abort_on_owner_change) return Outcome::Superseded;
            continue;
        }
        // The answer to this request names its target, its time and its property (or None for a
        // refusal). Owners send it with XSendEvent, so it is synthetic by nature; an answer to a
        // request we gave up on, or one made up by another client, fails one of these tests.
        if (ev.type == SelectionNotify && ev.xselection.requestor == window_ && ev.xselection.selection == clipboard_ &&
            ev.xselection.target == target && ev.xselection.time == request_time &&
            (ev.xselection.property == property_ || ev.xselection.property == None)) {
            return std::nullopt;
        }
    }
}

X11Selection::Conversion X11Selection::take_answer_property(Deadline deadline, std::uint64_t max_bytes,
                                                            bool abort_on_owner_change) {
    Display* d = connection_.display();
    Conversion result;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const long want = static_cast<long>((max_bytes + 4) / 4);  // one byte more than the cap
    if (XGetWindowProperty(d, window_, property_, 0, want, True, AnyPropertyType, &type, &format, &items, &after,
                           &data) != Success ||
        type == None) {
        if (data != nullptr) XFree(data);
        connection_.take_error();
        result.status = Outcome::Refused;
        return result;
    }

    if (type != incr_) {
        result.type = type;
        result.format = format;
        std::uint64_t unit = format == 32 ? 4 : format == 16 ? 2 : 1;
        result.size = items * unit + after;
        if (result.size > max_bytes) {
            XFree(data);
            XDeleteProperty(d, window_, property_);
            result.status = Outcome::TooLarge;
            return result;
        }
        result.data = pack_property_items(data, format, items);
        XFree(data);
        result.status = Outcome::Ok;
        return result;
    }

    std::uint64_t announced = 0;
    if (format == 32 && items >= 1) announced = static_cast<std::uint32_t>(reinterpret_cast<long*>(data)[0]);
    XFree(data);
    return receive_incr(announced, deadline, max_bytes, abort_on_owner_change);
}

// INCR: the owner sends chunks, each after we deleted the previous one, and ends with an empty one.
X11Selection::Conversion X11Selection::receive_incr(std::uint64_t announced, Deadline deadline, std::uint64_t max_bytes,
                                                    bool abort_on_owner_change) {
    Display* d = connection_.display();
    Conversion result;
    auto give_up = [&](Outcome status) {
        result.status = status;
        result.data.clear();
        return result;
    };
    if (announced > max_bytes) {
        result.size = announced;
        return give_up(Outcome::TooLarge);
    }
    if (announced > 0) result.data.reserve(announced);
    XFlush(d);
    bool too_large = false;
    XEvent ev;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    for (;;) {
        if (!next_event(ev, deadline)) return give_up(Outcome::TimedOut);
        if (note_owner_change(ev)) {
            if (abort_on_owner_change) return give_up(Outcome::Superseded);
            continue;
        }
        if (ev.type != PropertyNotify || ev.xany.send_event || ev.xproperty.window != window_ ||
            ev.xproperty.atom != property_ || ev.xproperty.state != PropertyNewValue) {
            continue;
        }
        unsigned char* chunk = nullptr;
        if (XGetWindowProperty(d, window_, property_, 0, 0x1FFFFFFF, True, AnyPropertyType, &type, &format, &items,
                               &after, &chunk) != Success) {
            connection_.take_error();
            return give_up(Outcome::Refused);
        }
        XFlush(d);
        if (items == 0) {
            if (chunk != nullptr) XFree(chunk);
            break;
        }
        result.type = type;
        result.format = format;
        if (!too_large) {
            auto packed = pack_property_items(chunk, format, items);
            if (result.data.size() + packed.size() > max_bytes) {
                too_large = true;
                result.size = result.data.size() + packed.size();
                result.data = {};
            } else {
                result.data.insert(result.data.end(), packed.begin(), packed.end());
            }
        } else {
            std::uint64_t unit = format == 32 ? 4 : format == 16 ? 2 : 1;
            result.size += items * unit;
        }
        XFree(chunk);
    }
    if (too_large) {
        result.status = Outcome::TooLarge;
        return result;
    }
    result.size = result.data.size();
    result.status = Outcome::Ok;
    return result;
}

X11Selection::Conversion X11Selection::convert(Atom target, Deadline deadline, std::uint64_t max_bytes,
                                                       bool abort_on_owner_change) {
    Display* d = connection_.display();
    // A fresh property for every request: a late answer to an earlier one names its own.
    rotate_property();
    const Time request_time = owner_time_;
    XDeleteProperty(d, window_, property_);
    XConvertSelection(d, clipboard_, target, property_, window_, request_time);
    XFlush(d);

    Conversion result;
    // The answer: a SelectionNotify for our request.
    XEvent ev;
    if (auto failed = await_answer(target, request_time, deadline, abort_on_owner_change, ev)) {
        result.status = *failed;
        return result;
    }
    if (ev.xselection.property == None) {
        result.status = Outcome::Refused;
        return result;
    }
    return take_answer_property(deadline, max_bytes, abort_on_owner_change);
}

base::Result<std::unique_ptr<X11SelectionFetcher>> X11SelectionFetcher::open(bool watch_owner) {
    auto connection = X11Connection::open();
    if (!connection) return base::failure("cannot open the X display");
    return std::unique_ptr<X11SelectionFetcher>(new X11SelectionFetcher(std::move(connection), watch_owner));
}

X11SelectionFetcher::X11SelectionFetcher(std::unique_ptr<X11Connection> owned, bool watch_owner)
    : owned_(std::move(owned)), connection_(*owned_), selection_(connection_, watch_owner) {}

X11SelectionFetcher::X11SelectionFetcher(X11Connection& connection, bool watch_owner)
    : connection_(connection), selection_(connection_, watch_owner) {}

platform::SelectionFetcher::TargetList X11SelectionFetcher::targets(Deadline deadline, bool abort_on_owner_change) {
    TargetList out;
    auto answer = selection_.convert(connection_.atom("TARGETS"), deadline, 1 << 20, abort_on_owner_change);
    out.status = answer.status;
    if (answer.status != Outcome::Ok) return out;
    // Any client writes this list: None, repeats and atoms without a name are left out.
    for (auto atom : atoms_from_property(answer.data, answer.format)) {
        auto name = connection_.atom_name(atom);
        if (!name.empty()) out.targets.push_back(Target{atom, std::move(name)});
    }
    return out;
}

platform::SelectionFetcher::Conversion X11SelectionFetcher::convert(const Target& target, Deadline deadline,
                                                                    std::uint64_t max_bytes,
                                                                    bool abort_on_owner_change) {
    auto c = selection_.convert(target.id, deadline, max_bytes, abort_on_owner_change);
    return Conversion{c.status, static_cast<std::uint32_t>(c.type), std::move(c.data), c.size};
}

// Text of a type Xlib knows (COMPOUND_TEXT, STRING, UTF8_STRING, the locale's own) as UTF-8;
// nothing when Xlib cannot convert it.
std::optional<std::string> X11SelectionFetcher::legacy_text_to_utf8(std::uint32_t type,
                                                                    const std::vector<std::uint8_t>& bytes) {
    XTextProperty prop{};
    prop.value = const_cast<unsigned char*>(bytes.data());
    prop.encoding = type;
    prop.format = 8;
    prop.nitems = bytes.size();
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(connection_.display(), &prop, &list, &count) < Success || list == nullptr) {
        return std::nullopt;
    }
    // Items are the NUL-separated parts of the text; they are joined back with the NULs that
    // the text read then cuts at, as for any other text.
    std::string out;
    for (int i = 0; i < count; ++i) {
        if (i > 0) out.push_back('\0');
        out += list[i];
    }
    XFreeStringList(list);
    return out;
}

}  // namespace nimbrel::platform::linux_backend
