#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/base64.hpp"
#include "sync/sync_crypto.hpp"

namespace nimbrel::sync {
namespace {

std::vector<std::uint8_t> unhex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}
std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char k[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out.push_back(k[b >> 4]);
        out.push_back(k[b & 15]);
    }
    return out;
}
SyncKeys keys_with(std::string_view enc_hex, std::string_view mac_hex = "") {
    SyncKeys k;
    auto e = unhex(enc_hex);
    std::copy(e.begin(), e.end(), k.enc_key.begin());
    auto m = unhex(mac_hex);
    std::copy(m.begin(), m.end(), k.hmac_key.begin());
    return k;
}
nlohmann::json reference() {
    std::ifstream in(NIMBREL_SYNC_FIXTURES "/reference_envelopes.json");
    return nlohmann::json::parse(in);
}
std::string decrypt_error(const SyncKeys& k, std::string_view env) {
    auto plain = decrypt_text(k, env);
    return plain ? "OK:" + *plain : plain.error();
}

TEST(SyncCryptoKnownAnswers, Pbkdf2OfRfc7914AndTheProgramsOwnDerivation) {
    // RFC 7914 section 11: the first 32 bytes (one PBKDF2 block) of both vectors.
    EXPECT_EQ(hex(pbkdf2_sha256("passwd", "salt", 1)),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
    EXPECT_EQ(hex(pbkdf2_sha256("Password", "NaCl", 80000)),
              "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56");
    // The 600,000-iteration derivation against hashlib's (fixture made once by the reference).
    auto ref = reference();
    auto keys = derive_sync_keys(ref["password"].get<std::string>(), ref["account"].get<std::string>());
    EXPECT_EQ(hex(keys.enc_key), ref["enc_key"]);
    EXPECT_EQ(hex(keys.hmac_key), ref["hmac_key"]);
    EXPECT_EQ(keys.pelta_id, ref["account"]);
}

TEST(SyncCryptoKnownAnswers, NistGcmCases13And14AndRfc4231Case1) {
    const auto zero_key = keys_with(std::string(64, '0'));
    // NIST GCM test case 13: empty plaintext, zero key and nonce, tag 530f8afb...
    auto env13 = unhex("01" + std::string(24, '0') + "530f8afbc74536b9a963b4f1c4cb738b");
    EXPECT_EQ(decrypt_error(zero_key, base::base64_encode(env13)), "OK:");
    // Test case 14: sixteen zero bytes.
    auto env14 = unhex("01" + std::string(24, '0') + "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
    auto plain = decrypt_text(zero_key, base::base64_encode(env14));
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, std::string(16, '\0'));
    // RFC 4231 case 1: a 20-byte key is the same HMAC key as those bytes padded with zeros.
    auto k = keys_with(std::string(64, '0'), "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b" + std::string(24, '0'));
    EXPECT_EQ(keyed_content_hash(k, "Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
}

TEST(SyncCryptoInterop, EnvelopesOfTheReferenceOpenHereAndOursOpenThere) {
    auto ref = reference();
    auto keys = keys_with(ref["enc_key"].get<std::string>(), ref["hmac_key"].get<std::string>());
    for (auto& e : ref["envelopes"]) {
        auto expected = unhex(e["plain_hex"].get<std::string>());
        EXPECT_EQ(decrypt_error(keys, e["envelope"].get<std::string>()),
                  "OK:" + std::string(expected.begin(), expected.end()));
    }
    EXPECT_TRUE(verify_sync_password(keys, ref["marker_blob"].get<std::string>()));

    // Ours, opened by python3-cryptography's AESGCM.
    const std::vector<std::string> texts = {"", "plain", "Grüße 🙂", std::string(70000, 'z')};
    std::string input;
    for (auto& t : texts) {
        auto env = encrypt_text(keys, t);
        ASSERT_TRUE(env) << env.error();
        input += ref["enc_key"].get<std::string>() + " " + *env + "\n";
    }
    const std::string cmd = std::string(NIMBREL_PYTHON3) + " " NIMBREL_SYNC_REFERENCE " decrypt < ";
    char path[] = "/tmp/nimbrel-sync-ref-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fd);
    FILE* p = popen((cmd + path).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[65536];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    unlink(path);
    std::istringstream lines(out);
    for (auto& t : texts) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line, hex(std::span(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()))) << t.size();
    }
}

TEST(SyncCryptoKeys, DerivationIsDeterministicPerPasswordAndAccount) {
    auto a = derive_sync_keys("pw", "acct-1");
    auto b = derive_sync_keys("pw", "acct-1");
    auto c = derive_sync_keys("pw", "acct-2");
    auto d = derive_sync_keys("", "acct-1");  // an empty password is derived like any other
    EXPECT_EQ(a.enc_key, b.enc_key);
    EXPECT_EQ(a.hmac_key, b.hmac_key);
    EXPECT_NE(a.enc_key, a.hmac_key);
    EXPECT_NE(a.enc_key, c.enc_key);
    EXPECT_NE(a.hmac_key, c.hmac_key);
    EXPECT_NE(a.enc_key, d.enc_key);
    // Zeroised on demand, on move and on replacement.
    std::optional<SyncKeys> held = a;
    zeroize_sync_keys(held);
    EXPECT_EQ(held->enc_key, decltype(a.enc_key){});
    EXPECT_EQ(held->hmac_key, decltype(a.hmac_key){});
    SyncKeys moved = std::move(b);
    EXPECT_EQ(b.enc_key, decltype(a.enc_key){});
    EXPECT_EQ(moved.enc_key, a.enc_key);
}

TEST(SyncCryptoEnvelope, FreshNoncesAndTheEmptyText) {
    auto k = keys_with("11" + std::string(62, '2'));
    auto e1 = encrypt_text(k, "same"), e2 = encrypt_text(k, "same");
    ASSERT_TRUE(e1 && e2);
    EXPECT_NE(*e1, *e2);
    EXPECT_EQ(decrypt_error(k, *e1), "OK:same");
    EXPECT_EQ(decrypt_error(k, *e2), "OK:same");
    auto empty = encrypt_text(k, "");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 40u);
    EXPECT_EQ(empty->back(), '=');
    EXPECT_NE((*empty)[38], '=');
    EXPECT_EQ(decrypt_error(k, *empty), "OK:");
}

TEST(SyncCryptoEnvelope, TamperingAndMalformedInputAreRefusedInOrder) {
    auto k = keys_with("33" + std::string(62, '4'));
    auto env = *encrypt_text(k, "secret text");
    auto raw = base::base64_decode(env);
    // Every bit of nonce, ciphertext and tag.
    for (std::size_t byte = 1; byte < raw.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            auto t = raw;
            t[byte] ^= static_cast<std::uint8_t>(1u << bit);
            ASSERT_EQ(decrypt_error(k, base::base64_encode(t)), "decryption failed (wrong password or corrupted data)")
                << byte << ":" << bit;
        }
    }
    auto v2 = raw;
    v2[0] = 2;
    std::vector<std::uint8_t> short28(28, 0x01), short28b(28, 0x00);
    auto not_utf8 = std::string("\xff\xfe");
    std::string unpadded = env;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    // A valid envelope whose Base64 ends in "=": 11 bytes of text give 40 bytes, padding 2.
    const struct {
        const char* name;
        std::string input;
        std::string prefix;
    } cases[] = {
        {"version 2", base::base64_encode(v2), "unsupported ciphertext version: 2"},
        {"28 bytes starting 0x01", base::base64_encode(short28), "ciphertext too short"},
        {"28 bytes starting 0x00", base::base64_encode(short28b), "ciphertext too short"},
        {"padding removed", unpadded, "base64 decode: "},
        {"outside the alphabet", "AQ-_" + env.substr(4), "base64 decode: "},
        {"wrong key", env, "decryption failed (wrong password or corrupted data)"},
    };
    auto other = keys_with("55" + std::string(62, '6'));
    for (auto& c : cases) {
        auto got = decrypt_error(std::string(c.name) == "wrong key" ? other : k, c.input);
        EXPECT_EQ(got.substr(0, c.prefix.size()), c.prefix) << c.name << ": " << got;
    }
    EXPECT_EQ(env.back(), '=');
    // Authentic bytes that are not UTF-8.
    auto bad = *encrypt_text(k, not_utf8);
    EXPECT_EQ(decrypt_error(k, bad).rfind("invalid utf8: ", 0), 0u);
}

TEST(SyncCryptoVerification, OnlyTheMarkerUnderTheSameKeyVerifies) {
    auto a = derive_sync_keys("right", "acct");
    auto b = derive_sync_keys("wrong", "acct");
    auto blob = make_verification_blob(a);
    ASSERT_TRUE(blob) << blob.error();
    EXPECT_TRUE(verify_sync_password(a, *blob));
    EXPECT_FALSE(verify_sync_password(b, *blob));
    EXPECT_FALSE(verify_sync_password(a, "not base64 at all!"));
    EXPECT_FALSE(verify_sync_password(a, ""));
    EXPECT_FALSE(verify_sync_password(a, *encrypt_text(a, "nimbrel-e2e-aesgcm-2")));
    EXPECT_FALSE(verify_sync_password(a, *encrypt_text(a, std::string(kVerificationMarker) + " ")));
}

}  // namespace
}  // namespace nimbrel::sync
