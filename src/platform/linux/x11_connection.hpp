#pragma once
#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel::platform::linux_backend {

// One private connection to the X server, registered with the program's error handlers so a
// protocol error on it (a window that went away) never ends the process.
class X11Connection {
public:
    // No value when no display can be opened.
    static std::unique_ptr<X11Connection> open();
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    Display* display() const { return display_; }
    ::Window root() const { return DefaultRootWindow(display_); }
    Atom atom(const std::string& name);
    std::string atom_name(Atom atom);
    // The error code of the last protocol error since the last call (0: none); syncs first.
    int take_error();
    // The largest property chunk one request may carry.
    std::size_t max_request_bytes() const;

    // A property of a window read whole: type, format and the items as the wire has them
    // (8-, 16- or 32-bit values packed). No value when the window or property is missing.
    struct Property {
        Atom type = None;
        int format = 0;
        std::vector<std::uint8_t> bytes;
        unsigned long items = 0;
    };
    std::optional<Property> read_property(::Window window, Atom property, bool remove = false,
                                          std::uint64_t max_bytes = 0x7FFFFFFF);
    std::optional<std::vector<std::uint32_t>> read_cardinals(::Window window, const char* property);

private:
    explicit X11Connection(Display* d) : display_(d) {}
    Display* display_;
    std::map<std::string, Atom> atoms_;
    std::map<Atom, std::string> names_;
};

// 32-bit items of a property as returned by Xlib (one long each) packed to 4 bytes each.
std::vector<std::uint8_t> pack_property_items(const unsigned char* data, int format, unsigned long items);

// This machine's host name as X clients publish it in WM_CLIENT_MACHINE.
std::string local_host_name();

}  // namespace nimbrel::platform::linux_backend
