#pragma once
// The format of the embedded asset table, shared by the table itself and by the build-time
// generator that fills it: the perfect-hash function and the nonce placeholder of inline styles.
// Header-only so that the generator needs nothing else of the program.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace nimbrel::config {

// Put into the opening tag of every inline style element of a page (as its nonce attribute's
// value) when the table is generated; each response of the page replaces it with a fresh nonce.
inline constexpr std::string_view kNoncePlaceholder = "__NIMBREL_CSP_NONCE__";

struct Displacement {
    std::uint32_t d1 = 0;
    std::uint32_t d2 = 0;
};

struct Hash128 {
    std::uint64_t h1 = 0;  // the half finished first
    std::uint64_t h2 = 0;
};

namespace phf_detail {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    constexpr void round() {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    }
    constexpr std::uint64_t fold() const { return v0 ^ v1 ^ v2 ^ v3; }
};

constexpr std::uint64_t load_le(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

}  // namespace phf_detail

// SipHash with c compression and d finalisation rounds, 128-bit output form.
template <int C, int D>
constexpr Hash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::span<const unsigned char> data) {
    phf_detail::SipState s{0x736f6d6570736575ULL ^ k0, 0x646f72616e646f6dULL ^ k1, 0x6c7967656e657261ULL ^ k0,
                           0x7465646279746573ULL ^ k1};
    s.v1 ^= 0xee;
    const std::size_t full = data.size() / 8 * 8;
    for (std::size_t i = 0; i < full; i += 8) {
        const std::uint64_t m = phf_detail::load_le(data.data() + i, 8);
        s.v3 ^= m;
        for (int r = 0; r < C; ++r) s.round();
        s.v0 ^= m;
    }
    const std::uint64_t b = (static_cast<std::uint64_t>(data.size()) << 56) |
                            phf_detail::load_le(data.data() + full, data.size() - full);
    s.v3 ^= b;
    for (int r = 0; r < C; ++r) s.round();
    s.v0 ^= b;
    s.v2 ^= 0xee;
    for (int r = 0; r < D; ++r) s.round();
    Hash128 out;
    out.h1 = s.fold();
    s.v1 ^= 0xdd;
    for (int r = 0; r < D; ++r) s.round();
    out.h2 = s.fold();
    return out;
}

inline Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
    return siphash128<1, 3>(k0, k1,
                            std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                           bytes.size()));
}

// The three numbers a key's slot is computed from.
struct KeyHashes {
    std::uint32_t g = 0;
    std::uint32_t f1 = 0;
    std::uint32_t f2 = 0;
};

inline KeyHashes key_hashes(std::uint64_t hash_key, std::string_view key) {
    const Hash128 h = siphash13_128(0, hash_key, key);
    return KeyHashes{static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
                     static_cast<std::uint32_t>(h.h2)};
}

// ((d2 + f1 * d1 + f2) mod 2^32) mod slots, with the displacement pair chosen by g.
constexpr std::uint32_t slot_for(const KeyHashes& h, Displacement d, std::size_t slots) {
    const std::uint32_t mixed = d.d2 + h.f1 * d.d1 + h.f2;  // unsigned: wraps mod 2^32
    return static_cast<std::uint32_t>(mixed % slots);
}

// The slot of a key in a map with these displacements and this many slots. Both must be
// non-empty.
inline std::size_t phf_slot(std::uint64_t hash_key, std::span<const Displacement> displacements, std::size_t slots,
                            std::string_view key) {
    const KeyHashes h = key_hashes(hash_key, key);
    return slot_for(h, displacements[h.g % displacements.size()], slots);
}

}  // namespace nimbrel::config
