// Feeds arbitrary bytes to the reader of a TARGETS answer: the first byte picks the property's
// format, the rest is the data any clipboard owner may send.
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_set>

#include "platform/linux/x11_atom_list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int formats[] = {8, 16, 32, 0};
    const int format = formats[data[0] % 4];
    std::span<const std::uint8_t> bytes(data + 1, size - 1);
    auto atoms = nimbrel::platform::linux_backend::atoms_from_property(bytes, format);
    if (format != 32 && !atoms.empty()) __builtin_trap();
    if (atoms.size() > bytes.size() / 4) __builtin_trap();
    std::unordered_set<std::uint32_t> seen;
    for (auto a : atoms) {
        if (a == 0 || !seen.insert(a).second) __builtin_trap();
    }
    return 0;
}
