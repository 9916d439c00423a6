#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include "support/result_text.hpp"
#include "update_fixture.hpp"

namespace nimbrel::update {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

struct Signing : ::testing::Test {
    test::TempDir dir;
    TestKey key{dir / "a"};
    const std::string installer = std::string("#!/bin/sh\necho installed\n") + std::string(5000, 'x');

    minisign::PublicKey public_key(const TestKey& k) {
        auto parsed = minisign::parse_public_key(k.setting());
        EXPECT_EQ(test::error_of(parsed), std::nullopt);
        return parsed.value_or(minisign::PublicKey{});
    }
};

TEST_F(Signing, AcceptsWhatTheMinisignToolSignsInBothAlgorithmsAndBothTextForms) {
    for (bool legacy : {false, true}) {
        const auto sig = key.sign(installer, legacy);
        EXPECT_EQ(test::error_of(minisign::verify(public_key(key), bytes_of(installer), sig)), std::nullopt) << "legacy=" << legacy;
        EXPECT_EQ(test::error_of(minisign::verify(public_key(key), bytes_of(installer), b64(sig))), std::nullopt) << "legacy=" << legacy;
    }
}

TEST_F(Signing, RefusesAFlippedByteAnotherKeyAndATamperedTrustedComment) {
    for (bool legacy : {false, true}) {
        const auto sig = key.sign(installer, legacy, "timestamp:1 file:nimbrel.run");
        auto flipped = installer;
        flipped[100] ^= 0x01;
        EXPECT_EQ(test::error_of(minisign::verify(public_key(key), bytes_of(flipped), sig)),
                  "the signature does not match the downloaded file");
        EXPECT_EQ(test::error_of(minisign::verify(public_key(key), bytes_of(installer.substr(0, 4000)), sig)),
                  "the signature does not match the downloaded file");

        TestKey other(dir / "b");
        EXPECT_EQ(test::error_of(minisign::verify(public_key(other), bytes_of(installer), sig)),
                  "the signature was made with another key than the trusted one");
        // Same key id, different key: the check of the signature itself refuses it.
        auto forged = public_key(other);
        forged.key_id = public_key(key).key_id;
        EXPECT_EQ(test::error_of(minisign::verify(forged, bytes_of(installer), sig)), "the signature does not match the downloaded file");

        auto tampered = sig;
        tampered.replace(tampered.find("file:nimbrel.run"), 16, "file:other.run!!");
        EXPECT_EQ(test::error_of(minisign::verify(public_key(key), bytes_of(installer), tampered)),
                  "the trusted comment's signature does not match");
    }
}

TEST_F(Signing, MalformedSignaturesAndKeysAreRefusedWithAReason) {
    const auto sig = key.sign(installer);
    for (const std::string& bad : {std::string(), std::string("not a signature"), sig.substr(0, sig.find("trusted")),
                                  b64("untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n")}) {
        EXPECT_NE(test::error_of(minisign::verify(public_key(key), bytes_of(installer), bad)), std::nullopt) << bad;
    }
    EXPECT_EQ(test::error_of(minisign::parse_public_key(key.public_file)), std::nullopt);
    const auto key_line = key.public_file.substr(key.public_file.find('\n') + 1);
    EXPECT_EQ(test::error_of(minisign::parse_public_key(key_line)), std::nullopt);
    EXPECT_EQ(test::error_of(minisign::parse_public_key("RWQ=")), "the public key is not a minisign public key");
    EXPECT_EQ(test::error_of(minisign::parse_public_key(b64("untrusted comment: k\n" + b64(std::string(42, 'Z')) + "\n"))),
              "the public key's algorithm is not Ed25519");
}

}  // namespace
}  // namespace nimbrel::update
