#include "config/services_config.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <regex>
#include <string>

#include "config/maker_origins.hpp"

namespace nimbrel::config {
namespace {

std::string base64_decode(std::string_view text) {
    gsize len = 0;
    std::unique_ptr<guchar, decltype(&g_free)> bytes(g_base64_decode(std::string(text).c_str(), &len), &g_free);
    return std::string(reinterpret_cast<const char*>(bytes.get()), len);
}

TEST(ServicesSection, IsTheDeepLinkAndUpdaterEntriesOnly) {
    EXPECT_EQ(services_section().dump(),
              std::string(R"({"deep-link":{"desktop":{"schemes":["nimbrel"]}},"updater":{"endpoints":[")") +
                  "https://api.nimbrel.app/api/clipboard/checkupdate/win-x64/stable-win-x64.yml" + R"("],"pubkey":")" +
                  std::string(kUpdaterPublicKey) + R"("}})");
    EXPECT_EQ(std::string_view(kUpdaterEndpoint).substr(0, kMakerServiceOrigin.size()), kMakerServiceOrigin);
}

TEST(UpdaterKey, IsAMinisignPublicKeyFileInBase64) {
    ASSERT_EQ(kUpdaterPublicKey.size(), 152u);
    const std::string file = base64_decode(kUpdaterPublicKey);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(file, m, std::regex("untrusted comment: minisign public key ([0-9A-F]{16})\n([A-Za-z0-9+/=]{56})\n")))
        << file;
    // The key line: "Ed", the key id (little-endian), the 32-byte Ed25519 key.
    const std::string key = base64_decode(m[2].str());
    ASSERT_EQ(key.size(), 42u);
    EXPECT_EQ(key.substr(0, 2), "Ed");
    char id[17];
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(key[2 + static_cast<std::size_t>(i)]);
    std::snprintf(id, sizeof id, "%016llX", static_cast<unsigned long long>(value));
    EXPECT_EQ(m[1].str(), id);
}

}  // namespace
}  // namespace nimbrel::config
