#include "platform/linux/x11_selection.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <string>

namespace nimbrel::platform::linux_backend {
namespace {

// Each conversion asks for its answer in the next of these properties, so that the late answer to
// a conversion we gave up on names another property than the one awaited now.
constexpr unsigned kPropertyPool = 16;

}  // namespace

SelectionFetcher::SelectionFetcher(X11Connection& connection, bool watch_owner, const char* selection)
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

SelectionFetcher::~SelectionFetcher() {
    XDestroyWindow(connection_.display(), window_);
    connection_.take_error();
}

void SelectionFetcher::rotate_property() {
    property_index_ = (property_index_ + 1) % kPropertyPool;
    property_ = connection_.atom("NIMBREL_SELECTION_" + std::to_string(property_index_));
}

bool SelectionFetcher::note_owner_change(const XEvent& ev) {
    if (xfixes_event_base_ < 0 || ev.type != xfixes_event_base_ + XFixesSelectionNotify) return false;
    // Only the server reports owner changes; another client's copy of such an event is ignored.
    if (ev.xany.send_event) return false;
    const auto* n = reinterpret_cast<const XFixesSelectionNotifyEvent*>(&ev);
    if (n->selection != clipboard_) return false;
    ++changes_;
    owner_time_ = n->selection_timestamp;
    return true;
}

std::uint64_t SelectionFetcher::owner_changes() {
    Display* d = connection_.display();
    XEvent ev;
    while (XPending(d) > 0) {
        XNextEvent(d, &ev);
        note_owner_change(ev);
    }
    return changes_;
}

bool SelectionFetcher::wait_for_owner_change(std::chrono::milliseconds timeout) {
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

::Window SelectionFetcher::owner() { return XGetSelectionOwner(connection_.display(), clipboard_); }

bool SelectionFetcher::next_event(XEvent& ev, Deadline deadline) {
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

SelectionFetcher::Conversion SelectionFetcher::convert(Atom target, Deadline deadline, std::uint64_t max_bytes,
                                                       bool abort_on_owner_change) {
    Display* d = connection_.display();
    Conversion result;
    // A fresh property for every request: a late answer to an earlier one names its own.
    rotate_property();
    const Time request_time = owner_time_;
    XDeleteProperty(d, window_, property_);
    XConvertSelection(d, clipboard_, target, property_, window_, request_time);
    XFlush(d);

    auto give_up = [&](Outcome status) {
        result.status = status;
        result.data.clear();
        return result;
    };

    // The answer: a SelectionNotify for our request.
    XEvent ev;
    for (;;) {
        if (!next_event(ev, deadline)) return give_up(Outcome::TimedOut);
        if (note_owner_change(ev)) {
            if (abort_on_owner_change) return give_up(Outcome::Superseded);
            continue;
        }
        // The answer to this request names its target, its time and its property (or None for a
        // refusal). Owners send it with XSendEvent, so it is synthetic by nature; an answer to a
        // request we gave up on, or one made up by another client, fails one of these tests.
        if (ev.type == SelectionNotify && ev.xselection.requestor == window_ && ev.xselection.selection == clipboard_ &&
            ev.xselection.target == target && ev.xselection.time == request_time &&
            (ev.xselection.property == property_ || ev.xselection.property == None)) {
            break;
        }
    }
    if (ev.xselection.property == None) {
        result.status = Outcome::Refused;
        return result;
    }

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

    // INCR: the owner sends chunks, each after we deleted the previous one, and ends with an empty one.
    std::uint64_t announced = 0;
    if (format == 32 && items >= 1) announced = static_cast<std::uint32_t>(reinterpret_cast<long*>(data)[0]);
    XFree(data);
    if (announced > max_bytes) {
        result.size = announced;
        return give_up(Outcome::TooLarge);
    }
    if (announced > 0) result.data.reserve(announced);
    XFlush(d);
    bool too_large = false;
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

}  // namespace nimbrel::platform::linux_backend
