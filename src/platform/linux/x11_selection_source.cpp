#include "platform/linux/x11_selection_source.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

#include "platform/linux/x11_connection.hpp"
#include "platform/linux/x11_selection.hpp"
#include "platform/selection_reader.hpp"

namespace nimbrel::platform::linux_backend {
namespace {

// Far above the translation limit, so that an over-long selection is still seen as one.
constexpr std::uint64_t kMaxTextBytes = 4u << 20;

}  // namespace

X11SelectionSource::X11SelectionSource() = default;
X11SelectionSource::~X11SelectionSource() {
    clipboard_.reset();
    primary_.reset();
}

bool X11SelectionSource::ready() {
    if (!tried_) {
        tried_ = true;
        connection_ = X11Connection::open();
        if (connection_) {
            primary_ = std::make_unique<X11Selection>(*connection_, false, "PRIMARY");
            clipboard_ = std::make_unique<X11Selection>(*connection_, true, "CLIPBOARD");
        }
    }
    return connection_ != nullptr;
}

std::uint32_t X11SelectionSource::primary_owner_pid() {
    std::lock_guard g(mutex_);
    if (!ready()) return 0;
    Display* d = connection_->display();
    const ::Window owner = XGetSelectionOwner(d, connection_->atom("PRIMARY"));
    if (owner == None) return 0;
    int event_base = 0, error_base = 0;
    if (!XResQueryExtension(d, &event_base, &error_base)) return 0;
    XResClientIdSpec spec{owner, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    std::uint32_t pid = 0;
    if (XResQueryClientIds(d, 1, &spec, &count, &values) == Success) {
        for (long i = 0; i < count; ++i) {
            if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) {
                const pid_t value = XResGetClientPid(&values[i]);
                if (value > 0) pid = static_cast<std::uint32_t>(value);
            }
        }
        XResClientIdsDestroy(count, values);
    }
    connection_->take_error();
    return pid;
}

std::optional<std::string> X11SelectionSource::read_text(X11Selection& fetcher, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (const char* target : {"UTF8_STRING", "STRING"}) {
        auto c = fetcher.convert(connection_->atom(target), deadline, kMaxTextBytes, false);
        if (c.status == X11Selection::Outcome::TimedOut) return std::nullopt;
        if (c.status != X11Selection::Outcome::Ok) continue;
        std::string text = std::string_view(target) == "STRING" ? latin1_to_utf8(c.data)
                                                                 : std::string(c.data.begin(), c.data.end());
        const auto nul = text.find('\0');
        if (nul != std::string::npos) text.resize(nul);
        return text;
    }
    return std::nullopt;
}

std::optional<std::string> X11SelectionSource::read_primary_text(std::chrono::milliseconds limit) {
    std::lock_guard g(mutex_);
    if (!ready()) return std::nullopt;
    return read_text(*primary_, limit);
}

std::uint64_t X11SelectionSource::clipboard_changes() {
    std::lock_guard g(mutex_);
    if (!ready()) return 0;
    return clipboard_->owner_changes();
}

bool X11SelectionSource::wait_for_clipboard_change(std::chrono::milliseconds timeout) {
    std::lock_guard g(mutex_);
    if (!ready()) return false;
    return clipboard_->wait_for_owner_change(timeout);
}

std::optional<std::string> X11SelectionSource::read_clipboard_text(std::chrono::milliseconds limit) {
    std::lock_guard g(mutex_);
    if (!ready()) return std::nullopt;
    return read_text(*clipboard_, limit);
}

}  // namespace nimbrel::platform::linux_backend
