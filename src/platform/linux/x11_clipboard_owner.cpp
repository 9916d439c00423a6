#include "platform/linux/x11_clipboard_owner.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "framework/log.hpp"
#include "framework/named_thread.hpp"
#include "platform/linux/x11_connection.hpp"

namespace nimbrel::platform::linux_backend {
namespace {

constexpr const char* kX11ClipboardOwnerTarget = "nimbrel_lib::paste";
// A requestor that stops fetching INCR chunks for this long has gone away.
constexpr auto kIncrIdleLimit = std::chrono::seconds(30);

}  // namespace

struct X11ClipboardOwner::Impl {
    // One INCR transfer to a requestor, chunk by chunk.
    struct Transfer {
        ::Window requestor = 0;
        Atom property = None;
        Atom type = None;
        std::shared_ptr<const std::vector<std::uint8_t>> data;
        std::size_t offset = 0;
        bool finished = false;  // the empty closing chunk was sent
        std::chrono::steady_clock::time_point last_activity;
    };

    std::mutex mutex;
    std::deque<std::function<void()>> commands;
    int wake_fd = -1;
    bool stopping = false;
    std::thread thread;
    std::unique_ptr<X11Connection> conn;  // used only on the owner thread after start
    ::Window window = 0;
    Atom clipboard = None, primary = None, targets_atom = None, timestamp_atom = None, incr = None, atom_pair = None;
    Atom stamp_property = None;
    std::size_t chunk = 0;

    // Owner-thread state.
    std::vector<std::pair<Atom, OfferedTarget>> offered;
    Time acquired = CurrentTime;
    bool owning = false;
    // The primary selection, while a paste lends it the content and after it gives the previous
    // text back.
    std::vector<std::pair<Atom, OfferedTarget>> primary_offered;
    Time primary_acquired = CurrentTime;
    bool owning_primary = false;
    bool primary_lent = false;  // its reads are reads of the clipboard's content, for a paste
    std::map<std::pair<::Window, Atom>, Transfer> transfers;
    std::atomic<bool> owns_flag{false};
    std::atomic<::Window> window_id{0};
    std::atomic<std::uint64_t> content_served{0};
    // Content requests answered, by the requestor's process (0: unknown); guarded by reads_mutex.
    mutable std::mutex reads_mutex;
    std::condition_variable reads_changed;
    std::map<std::uint32_t, std::uint64_t> reads_by_pid;
    std::chrono::steady_clock::time_point last_stale_check;

    ~Impl() {
        if (thread.joinable()) {
            {
                std::lock_guard g(mutex);
                stopping = true;
            }
            wake();
            thread.join();
        }
        if (wake_fd >= 0) ::close(wake_fd);
    }

    void wake() const {
        std::uint64_t one = 1;
        (void)!::write(wake_fd, &one, sizeof one);
    }

    std::mutex start_mutex;

    base::Result<void> start() {
        std::lock_guard g(start_mutex);
        if (thread.joinable()) return {};
        conn = X11Connection::open();
        if (!conn) return base::failure("cannot open the X display");
        Display* d = conn->display();
        XSetWindowAttributes attrs{};
        attrs.event_mask = PropertyChangeMask;
        window = XCreateWindow(d, conn->root(), -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                               CWEventMask, &attrs);
        window_id = window;
        clipboard = conn->atom("CLIPBOARD");
        primary = conn->atom("PRIMARY");
        targets_atom = conn->atom("TARGETS");
        timestamp_atom = conn->atom("TIMESTAMP");
        incr = conn->atom("INCR");
        atom_pair = conn->atom("ATOM_PAIR");
        stamp_property = conn->atom("NIMBREL_TIMESTAMP");
        // Chunks as large as one request may carry, up to 4 MiB: fewer round trips for big pictures.
        chunk = std::min<std::size_t>(conn->max_request_bytes() - 4096, 4u << 20);
        XFlush(d);
        wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        thread = framework::start_thread("clipboard-owner", [this] { run(); });
        return {};
    }

    // Runs fn on the owner thread and waits for it.
    template <class R>
    R call(std::function<R()> fn) {
        std::packaged_task<R()> task(std::move(fn));
        auto result = task.get_future();
        {
            std::lock_guard g(mutex);
            commands.emplace_back([&task] { task(); });
        }
        wake();
        return result.get();
    }

    // A current server time: the time stamp of a property change on our own window.
    Time server_time() {
        Display* d = conn->display();
        unsigned char nothing = 0;
        XChangeProperty(d, window, stamp_property, XA_INTEGER, 8, PropModeAppend, &nothing, 0);
        XFlush(d);
        XEvent ev;
        for (;;) {
            XWindowEvent(d, window, PropertyChangeMask, &ev);
            if (ev.xproperty.atom == stamp_property) return ev.xproperty.time;
        }
    }

    std::vector<std::pair<Atom, OfferedTarget>> with_atoms(std::vector<OfferedTarget> targets) {
        std::vector<std::pair<Atom, OfferedTarget>> out;
        for (auto& t : targets) out.emplace_back(conn->atom(t.name), std::move(t));
        return out;
    }

    bool lend_to_primary() {
        if (!owning) return false;
        Display* d = conn->display();
        Time time = server_time();
        XSetSelectionOwner(d, primary, window, time);
        if (XGetSelectionOwner(d, primary) != window) return false;
        primary_offered = offered;
        primary_acquired = time;
        owning_primary = true;
        primary_lent = true;
        return true;
    }

    void end_primary_lend(std::optional<std::vector<OfferedTarget>> previous) {
        primary_lent = false;
        if (!owning_primary) return;
        if (previous) {
            primary_offered = with_atoms(std::move(*previous));
            return;
        }
        XSetSelectionOwner(conn->display(), primary, None, primary_acquired);
        XFlush(conn->display());
        owning_primary = false;
        primary_offered.clear();
    }

    base::Result<void> take_ownership(std::vector<OfferedTarget> targets) {
        Display* d = conn->display();
        auto next = with_atoms(std::move(targets));
        Time time = server_time();
        XSetSelectionOwner(d, clipboard, window, time);
        if (XGetSelectionOwner(d, clipboard) != window) return base::failure("the clipboard's ownership could not be taken");
        offered = std::move(next);
        acquired = time;
        owning = true;
        owns_flag = true;
        return {};
    }

    void send_notify(const XSelectionRequestEvent& req, Atom property) {
        XEvent ev{};
        ev.xselection.type = SelectionNotify;
        ev.xselection.display = req.display;
        ev.xselection.requestor = req.requestor;
        ev.xselection.selection = req.selection;
        ev.xselection.target = req.target;
        ev.xselection.property = property;
        ev.xselection.time = req.time;
        XSendEvent(conn->display(), req.requestor, False, NoEventMask, &ev);
    }

    // Puts the answer for one target of what a selection offers into the requestor's property;
    // false when we have none.
    bool answer(const std::vector<std::pair<Atom, OfferedTarget>>& list, Time since, ::Window requestor, Atom target,
                Atom property) {
        Display* d = conn->display();
        if (target == targets_atom) {
            std::vector<long> ids = {static_cast<long>(targets_atom), static_cast<long>(timestamp_atom)};
            for (const auto& o : list) ids.push_back(static_cast<long>(o.first));
            XChangeProperty(d, requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(ids.data()), static_cast<int>(ids.size()));
            return true;
        }
        if (target == timestamp_atom) {
            long t = static_cast<long>(since);
            XChangeProperty(d, requestor, property, XA_INTEGER, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&t),
                            1);
            return true;
        }
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& o) { return o.first == target; });
        if (it == list.end()) return false;
        const auto& data = *it->second.data;
        Atom type = conn->atom(it->second.type);
        if (data.size() <= chunk) {
            XChangeProperty(d, requestor, property, type, 8, PropModeReplace, data.data(), static_cast<int>(data.size()));
            return true;
        }
        // Too large for one request: announce the size and hand it over in chunks, each after the
        // requestor deleted the previous one.
        Transfer tr;
        tr.requestor = requestor;
        tr.property = property;
        tr.type = type;
        tr.data = it->second.data;
        tr.last_activity = std::chrono::steady_clock::now();
        XSelectInput(d, requestor, PropertyChangeMask);
        long size = static_cast<long>(std::min<std::size_t>(data.size(), 0x7FFFFFFF));
        XChangeProperty(d, requestor, property, incr, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
        transfers[{requestor, property}] = std::move(tr);
        return true;
    }

    // The process of the connection that made the window; 0 when the server cannot tell.
    std::uint32_t requestor_pid(::Window requestor) {
        Display* d = conn->display();
        int event_base = 0, error_base = 0;
        if (!XResQueryExtension(d, &event_base, &error_base)) return 0;
        XResClientIdSpec spec{requestor, XRES_CLIENT_ID_PID_MASK};
        long count = 0;
        XResClientIdValue* values = nullptr;
        std::uint32_t pid = 0;
        if (XResQueryClientIds(d, 1, &spec, &count, &values) == Success) {
            for (long i = 0; i < count; ++i) {
                if (XResGetClientIdType(&values[i]) != XRES_CLIENT_ID_PID) continue;
                const auto found = XResGetClientPid(&values[i]);
                if (found > 0) pid = static_cast<std::uint32_t>(found);
            }
            XResClientIdsDestroy(count, values);
        }
        conn->take_error();
        return pid;
    }

    // A read of the content by another process (the clipboard monitor's reads of what the program
    // itself wrote are no paste and are left out).
    void note_content_read(::Window requestor) {
        const auto pid = requestor_pid(requestor);
        if (pid != 0 && pid == static_cast<std::uint32_t>(getpid())) return;
        {
            std::lock_guard g(reads_mutex);
            ++reads_by_pid[pid];
            ++content_served;
        }
        reads_changed.notify_all();
    }

    std::uint64_t reads_of(std::uint32_t reader_pid) const {
        if (reader_pid == 0) return content_served.load();
        std::uint64_t n = 0;
        for (const auto pid : {reader_pid, std::uint32_t{0}}) {
            if (auto it = reads_by_pid.find(pid); it != reads_by_pid.end()) n += it->second;
        }
        return n;
    }

    void on_request(const XSelectionRequestEvent& req) {
        Atom property = req.property != None ? req.property : req.target;  // obsolete requestors
        const bool is_clipboard = req.selection == clipboard && owning;
        const bool is_primary = req.selection == primary && owning_primary;
        const Time since = is_primary ? primary_acquired : acquired;
        bool ok = (is_clipboard || is_primary) && (req.time == CurrentTime || since == CurrentTime || req.time >= since) &&
                  answer(is_primary ? primary_offered : offered, since, req.requestor, req.target, property);
        send_notify(req, ok ? property : None);
        XFlush(conn->display());
        if (ok && req.target != targets_atom && req.target != timestamp_atom && (is_clipboard || primary_lent)) {
            note_content_read(req.requestor);
        }
        // A requestor that vanished raised an error on our connection; nothing else to do.
        conn->take_error();
    }

    void on_property_delete(const XPropertyEvent& ev) {
        auto it = transfers.find({ev.window, ev.atom});
        if (it == transfers.end() || ev.state != PropertyDelete) return;
        Transfer& tr = it->second;
        Display* d = conn->display();
        if (tr.finished) {
            transfers.erase(it);
            return;
        }
        std::size_t left = tr.data->size() - tr.offset;
        std::size_t n = std::min(left, chunk);
        XChangeProperty(d, tr.requestor, tr.property, tr.type, 8, PropModeReplace, tr.data->data() + tr.offset,
                        static_cast<int>(n));
        tr.offset += n;
        tr.last_activity = std::chrono::steady_clock::now();
        if (n == 0) {
            tr.finished = true;
            XSelectInput(d, tr.requestor, NoEventMask);
            transfers.erase(it);
        }
        XFlush(d);
        if (conn->take_error() != 0) transfers.erase({ev.window, ev.atom});
    }

    void drop_stale_transfers() {
        auto now = std::chrono::steady_clock::now();
        for (auto it = transfers.begin(); it != transfers.end();) {
            if (now - it->second.last_activity > kIncrIdleLimit) {
                XSelectInput(conn->display(), it->second.requestor, NoEventMask);
                it = transfers.erase(it);
            } else {
                ++it;
            }
        }
        conn->take_error();
    }

    void handle(XEvent& ev) {
        switch (ev.type) {
            case SelectionRequest: on_request(ev.xselectionrequest); break;
            case SelectionClear:
                // A clear queued before we took the selection again (a publish right after
                // another client's copy) is stale: the server says whose it is now.
                if (ev.xselectionclear.selection == clipboard && ev.xselectionclear.window == window &&
                    XGetSelectionOwner(conn->display(), clipboard) != window) {
                    // Another owner took over: our content is no longer the clipboard's.
                    owning = false;
                    {
                        std::lock_guard g(reads_mutex);
                        owns_flag = false;
                    }
                    reads_changed.notify_all();
                    offered.clear();
                }
                if (ev.xselectionclear.selection == primary && ev.xselectionclear.window == window &&
                    XGetSelectionOwner(conn->display(), primary) != window) {
                    owning_primary = false;
                    primary_offered.clear();
                }
                break;
            case PropertyNotify:
                if (ev.xproperty.window != window) on_property_delete(ev.xproperty);
                break;
            default: break;
        }
    }

    void run() {
        Display* d = conn->display();
        for (;;) {
            std::deque<std::function<void()>> work;
            {
                std::lock_guard g(mutex);
                if (stopping) break;
                work.swap(commands);
            }
            for (auto& fn : work) fn();
            while (XPending(d) > 0) {
                XEvent ev;
                XNextEvent(d, &ev);
                handle(ev);
            }
            if (!transfers.empty() && std::chrono::steady_clock::now() - last_stale_check > std::chrono::seconds(1)) {
                last_stale_check = std::chrono::steady_clock::now();
                drop_stale_transfers();
            }
            // A round trip above may have queued events that the socket no longer shows.
            if (XEventsQueued(d, QueuedAlready) > 0) continue;
            pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_fd, POLLIN, 0}};
            poll(fds, 2, transfers.empty() ? -1 : 1000);
            if (fds[1].revents & POLLIN) {
                std::uint64_t n = 0;
                (void)!::read(wake_fd, &n, sizeof n);
            }
        }
        if (owning) XSetSelectionOwner(d, clipboard, None, acquired);
        if (owning_primary) XSetSelectionOwner(d, primary, None, primary_acquired);
        XDestroyWindow(d, window);
        XSync(d, False);
        conn.reset();
    }
};

X11ClipboardOwner::X11ClipboardOwner() : impl_(std::make_unique<Impl>()) {}

std::uint64_t X11ClipboardOwner::content_requests_served(std::uint32_t reader_pid) const {
    std::lock_guard g(impl_->reads_mutex);
    return impl_->reads_of(reader_pid);
}

std::uint64_t X11ClipboardOwner::wait_for_content_request(std::uint32_t reader_pid, std::uint64_t seen,
                                                          std::chrono::milliseconds limit) {
    std::unique_lock g(impl_->reads_mutex);
    impl_->reads_changed.wait_for(g, limit, [&] { return impl_->reads_of(reader_pid) > seen || !impl_->owns_flag.load(); });
    return impl_->reads_of(reader_pid);
}
X11ClipboardOwner::~X11ClipboardOwner() = default;

base::Result<void> X11ClipboardOwner::publish(std::vector<OfferedTarget> targets) {
    if (auto started = impl_->start(); !started) return started;
    auto taken = impl_->call<base::Result<void>>([this, &targets]() { return impl_->take_ownership(std::move(targets)); });
    if (!taken) framework::log::warn(kX11ClipboardOwnerTarget, "[Paste] clipboard write failed: " + taken.error());
    return taken;
}

bool X11ClipboardOwner::owns() { return impl_->owns_flag.load(); }

bool X11ClipboardOwner::started() const {
    std::lock_guard g(impl_->start_mutex);
    return impl_->thread.joinable();
}

bool X11ClipboardOwner::lend_to_primary() {
    if (!started()) return false;
    return impl_->call<bool>([this] { return impl_->lend_to_primary(); });
}

void X11ClipboardOwner::end_primary_lend(std::optional<std::vector<OfferedTarget>> previous) {
    if (!started()) return;
    impl_->call<void>([this, &previous] { impl_->end_primary_lend(std::move(previous)); });
}

unsigned long X11ClipboardOwner::window() const { return impl_->window_id.load(); }

}  // namespace nimbrel::platform::linux_backend
