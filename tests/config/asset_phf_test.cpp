#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <string>

#include "config/asset_table_format.hpp"

namespace nimbrel::config {
namespace {

// SipHash through OpenSSL, as an independent reference: key bytes are k0 then k1, little-endian.
std::array<unsigned char, 16> openssl_siphash(std::uint64_t k0, std::uint64_t k1, const std::string& data,
                                              unsigned c_rounds, unsigned d_rounds) {
    unsigned char key[16];
    for (int i = 0; i < 8; ++i) {
        key[i] = static_cast<unsigned char>(k0 >> (8 * i));
        key[8 + i] = static_cast<unsigned char>(k1 >> (8 * i));
    }
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    std::size_t size = 16;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
        OSSL_PARAM_construct_end(),
    };
    std::array<unsigned char, 16> out{};
    std::size_t written = 0;
    EXPECT_EQ(EVP_MAC_init(ctx, key, sizeof key, params), 1);
    EXPECT_EQ(EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()), 1);
    EXPECT_EQ(EVP_MAC_final(ctx, out.data(), &written, out.size()), 1);
    EXPECT_EQ(written, 16u);
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return out;
}

std::uint64_t le64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

TEST(SipHash13, MatchesOpenSslForEveryLengthAndSeveralKeys) {
    const std::array<std::pair<std::uint64_t, std::uint64_t>, 3> keys{
        {{0, 0}, {0, 0x0123456789abcdefULL}, {0xfedcba9876543210ULL, 0xffffffffffffffffULL}}};
    std::string data;
    for (int len = 0; len <= 40; ++len) {
        for (const auto& [k0, k1] : keys) {
            const auto ref = openssl_siphash(k0, k1, data, 1, 3);
            const Hash128 h = siphash13_128(k0, k1, data);
            EXPECT_EQ(h.h1, le64(ref.data())) << "length " << len;
            EXPECT_EQ(h.h2, le64(ref.data() + 8)) << "length " << len;
        }
        data.push_back(static_cast<char>(0xa5 ^ (len * 37)));
    }
}

TEST(SipHash13, TheRoundCountsMatter) {
    // The same code with the standard 2-4 rounds gives OpenSSL's default SipHash, and 1-3 differs.
    const std::string data = "/assets/index-Dt83PbAI.js";
    const auto ref24 = openssl_siphash(1, 2, data, 2, 4);
    const Hash128 h24 = siphash128<2, 4>(1, 2, std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size()));
    EXPECT_EQ(h24.h1, le64(ref24.data()));
    EXPECT_EQ(h24.h2, le64(ref24.data() + 8));
    EXPECT_NE(siphash13_128(1, 2, data).h1, h24.h1);
}

TEST(PerfectHashSlot, FollowsTheDisplacementFormula) {
    const std::uint64_t key = 0x1234;
    const KeyHashes h = key_hashes(key, "/index.html");
    const Hash128 raw = siphash13_128(0, key, "/index.html");
    EXPECT_EQ(h.g, static_cast<std::uint32_t>(raw.h1 >> 32));
    EXPECT_EQ(h.f1, static_cast<std::uint32_t>(raw.h1));
    EXPECT_EQ(h.f2, static_cast<std::uint32_t>(raw.h2));

    const std::array<Displacement, 3> d{{{7, 11}, {0xffffffffu, 0xfffffff0u}, {3, 5}}};
    const Displacement chosen = d[h.g % 3];
    const std::uint64_t wide = (static_cast<std::uint64_t>(chosen.d2) +
                                static_cast<std::uint64_t>(h.f1) * chosen.d1 + h.f2) % (1ULL << 32);
    EXPECT_EQ(phf_slot(key, d, 55, "/index.html"), wide % 55);
}

}  // namespace
}  // namespace nimbrel::config
