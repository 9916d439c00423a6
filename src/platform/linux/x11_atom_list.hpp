#pragma once
#include <cstdint>
#include <span>
#include <vector>

// Reading a list of atoms out of a selection answer (TARGETS): any X client writes these bytes.
namespace nimbrel::platform::linux_backend {

// The atoms of a format-32 property in their order, as the server packs them (32 bits each in the
// client's byte order), without None (0) and without repeats. Any other format, and a trailing
// piece shorter than an atom, give nothing.
std::vector<std::uint32_t> atoms_from_property(std::span<const std::uint8_t> data, int format);

}  // namespace nimbrel::platform::linux_backend
