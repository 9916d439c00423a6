#include "platform/linux/x11_atom_list.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace nimbrel::platform::linux_backend {

std::vector<std::uint32_t> atoms_from_property(std::span<const std::uint8_t> data, int format) {
    std::vector<std::uint32_t> atoms;
    if (format != 32) return atoms;
    // A set: an owner may answer with a long list, and repeats are tested for each atom.
    std::unordered_set<std::uint32_t> seen;
    for (std::size_t i = 0; i + 4 <= data.size(); i += 4) {
        std::uint32_t a = 0;
        std::memcpy(&a, data.data() + i, 4);
        if (a != 0 && seen.insert(a).second) atoms.push_back(a);
    }
    return atoms;
}

}  // namespace nimbrel::platform::linux_backend
