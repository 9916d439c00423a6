#include "platform/linux/xi2_input_monitor.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

#include "framework/named_thread.hpp"
#include "platform/linux/input_labels.hpp"
#include "platform/linux/x11_connection.hpp"
#include "platform/own_key_log.hpp"

namespace nimbrel::platform::linux_backend {
namespace {

// The slave devices the input extension creates for synthetic input.
std::set<int> xtest_devices(Display* d) {
    std::set<int> ids;
    int n = 0;
    XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &n);
    for (int i = 0; i < n; ++i) {
        if (info[i].name != nullptr && std::strstr(info[i].name, "XTEST") != nullptr) ids.insert(info[i].deviceid);
    }
    if (info != nullptr) XIFreeDeviceInfo(info);
    return ids;
}

KeySym keysym_in_group(Display* d, unsigned keycode) {
    XkbStateRec state{};
    unsigned group = XkbGetState(d, XkbUseCoreKbd, &state) == Success ? state.group : 0;
    KeySym sym = XkbKeycodeToKeysym(d, static_cast<KeyCode>(keycode), static_cast<int>(group), 0);
    if (sym == NoSymbol && group != 0) sym = XkbKeycodeToKeysym(d, static_cast<KeyCode>(keycode), 0, 0);
    return sym;
}

void watch(X11Connection& conn, int wake_fd, OwnKeyLog& own_keys, const std::function<void(const InputPill&)>& sink) {
    Display* d = conn.display();
    auto synthetic = xtest_devices(d);
    unsigned held = 0;
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    for (;;) {
        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            XGenericEventCookie* cookie = &ev.xcookie;
            if (cookie->type != GenericEvent || !XGetEventData(d, cookie)) continue;
            auto* raw = static_cast<XIRawEvent*>(cookie->data);
            if (cookie->evtype == XI_HierarchyChanged) {
                synthetic = xtest_devices(d);
            } else if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
                KeySym sym = keysym_in_group(d, static_cast<unsigned>(raw->detail));
                unsigned mod = modifier_of(sym);
                bool press = cookie->evtype == XI_RawKeyPress;
                if (mod != 0) {
                    held = press ? (held | mod) : (held & ~mod);
                } else if (press) {
                    bool ours = synthetic.count(raw->sourceid) != 0 &&
                                own_keys.claim(static_cast<std::uint8_t>(raw->detail));
                    if (!ours) {
                        if (auto text = key_label(sym, held)) sink({"key", *text});
                    }
                }
            } else if (cookie->evtype == XI_RawButtonPress) {
                if (auto text = click_label(raw->detail, held)) sink({"click", *text});
            }
            XFreeEventData(d, cookie);
        }
        if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents != 0) return;
    }
}

}  // namespace

Xi2InputMonitor::~Xi2InputMonitor() { stop(); }

base::Result<void> Xi2InputMonitor::start(std::function<void(const InputPill&)> sink) {
    std::lock_guard g(mutex_);
    if (thread_.joinable()) return {};
    auto conn = X11Connection::open();
    if (!conn) return base::failure("the display cannot be opened");
    Display* d = conn->display();
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error)) {
        return base::failure("the X server has no input extension");
    }
    int major = 2, minor = 2;
    if (XIQueryVersion(d, &major, &minor) != Success) return base::failure("the X server's input extension is older than 2.2");
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    // Device changes are only reported for all devices; selecting them with the master devices'
    // mask would make the server refuse the whole selection.
    unsigned char device_bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(device_bits, XI_HierarchyChanged);
    XIEventMask masks[2] = {{XIAllMasterDevices, sizeof(bits), bits}, {XIAllDevices, sizeof(device_bits), device_bits}};
    XISelectEvents(d, conn->root(), masks, 2);
    if (conn->take_error() != 0) return base::failure("the X server refused to report input");
    if (pipe2(wake_, O_CLOEXEC) != 0) return base::failure(std::string("no pipe: ") + std::strerror(errno));
    int wake_fd = wake_[0];
    std::shared_ptr<X11Connection> shared(std::move(conn));
    auto own_keys = own_keys_ ? own_keys_ : std::make_shared<OwnKeyLog>();
    thread_ = framework::start_thread("input-overlay", [shared, wake_fd, own_keys, sink = std::move(sink)] {
        watch(*shared, wake_fd, *own_keys, sink);
    });
    return {};
}

void Xi2InputMonitor::stop() {
    std::lock_guard g(mutex_);
    if (!thread_.joinable()) return;
    char b = 1;
    (void)!write(wake_[1], &b, 1);
    thread_.join();
    close(wake_[0]);
    close(wake_[1]);
    wake_[0] = wake_[1] = -1;
}

}  // namespace nimbrel::platform::linux_backend
