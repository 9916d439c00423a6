#include "platform/linux/x11_connection.hpp"

#include <X11/Xatom.h>
#include <unistd.h>

#include <cstring>

#include "platform/linux/x_error_handlers.hpp"

namespace nimbrel::platform::linux_backend {

std::unique_ptr<X11Connection> X11Connection::open() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return nullptr;
    install_x_error_handlers();
    register_own_display(d);
    return std::unique_ptr<X11Connection>(new X11Connection(d));
}

X11Connection::~X11Connection() {
    // Errors still queued arrive with the sync, while the handler still knows the connection.
    XSync(display_, False);
    unregister_own_display(display_);
    XCloseDisplay(display_);
}

Atom X11Connection::atom(const std::string& name) {
    auto it = atoms_.find(name);
    if (it != atoms_.end()) return it->second;
    Atom a = XInternAtom(display_, name.c_str(), False);
    atoms_[name] = a;
    names_[a] = name;
    return a;
}

std::string X11Connection::atom_name(Atom a) {
    auto it = names_.find(a);
    if (it != names_.end()) return it->second;
    char* n = XGetAtomName(display_, a);
    std::string name = n != nullptr ? n : "";
    if (n != nullptr) XFree(n);
    take_error();
    names_[a] = name;
    if (!name.empty()) atoms_[name] = a;
    return name;
}

int X11Connection::take_error() {
    XSync(display_, False);
    return take_last_x_error(display_);
}

std::size_t X11Connection::max_request_bytes() const {
    long units = XExtendedMaxRequestSize(display_);
    if (units <= 0) units = XMaxRequestSize(display_);
    return static_cast<std::size_t>(units) * 4;
}

std::vector<std::uint8_t> pack_property_items(const unsigned char* data, int format, unsigned long items) {
    std::vector<std::uint8_t> out;
    if (data == nullptr || items == 0) return out;
    if (format == 8) {
        out.assign(data, data + items);
    } else if (format == 16) {
        out.resize(items * 2);
        const auto* s = reinterpret_cast<const short*>(data);
        for (unsigned long i = 0; i < items; ++i) {
            auto v = static_cast<std::uint16_t>(s[i]);
            std::memcpy(out.data() + i * 2, &v, 2);
        }
    } else if (format == 32) {
        // Xlib hands 32-bit items over as longs, whatever the size of a long.
        out.resize(items * 4);
        const auto* l = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < items; ++i) {
            auto v = static_cast<std::uint32_t>(l[i]);
            std::memcpy(out.data() + i * 4, &v, 4);
        }
    }
    return out;
}

std::optional<X11Connection::Property> X11Connection::read_property(::Window window, Atom property, bool remove,
                                                                    std::uint64_t max_bytes) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long length = static_cast<long>((max_bytes + 3) / 4);
    int status = XGetWindowProperty(display_, window, property, 0, length, remove ? True : False, AnyPropertyType,
                                    &type, &format, &items, &after, &data);
    if (status != Success) {
        take_last_x_error(display_);
        return std::nullopt;
    }
    if (type == None) {
        if (data != nullptr) XFree(data);
        return std::nullopt;
    }
    Property p;
    p.type = type;
    p.format = format;
    p.items = items;
    p.bytes = pack_property_items(data, format, items);
    if (data != nullptr) XFree(data);
    return p;
}

std::optional<std::vector<std::uint32_t>> X11Connection::read_cardinals(::Window window, const char* property) {
    auto p = read_property(window, atom(property));
    if (!p || p->format != 32) return std::nullopt;
    std::vector<std::uint32_t> values(p->items);
    std::memcpy(values.data(), p->bytes.data(), values.size() * 4);
    return values;
}

std::string local_host_name() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

}  // namespace nimbrel::platform::linux_backend
