// The update check and the installer download against replies that never end, drip, or
// announce more than any installer is: each ends with a clear error and the memory stays flat.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/peak_memory.hpp"
#include "update_fixture.hpp"
#include "support/result_text.hpp"

namespace nimbrel::update {
namespace {

using nlohmann::json;
using testing::kMiB;

json endless() { return {{"status", 200}, {"repeat", {{"piece", std::string(65536, 'i')}, {"times", 4096}}}}; }
json announcing(std::uint64_t length) {
    return {{"status", 200},
            {"headers", json::array({json::array({"Content-Length", std::to_string(length)})})},
            {"body", "a few bytes"},
            {"repeat", {{"times", 0}}}};  // sent as it is, then the connection closes
}

using UpdateLimits = UpdateFixture;

TEST_F(UpdateLimits, AnEndlessCheckReplyFailsAtOneMebibyte) {
    service.program("GET", kCheckPath, json::array({endless()}));
    std::pair<std::optional<CheckResult>, std::string> outcome;
    const auto growth = testing::peak_memory_growth([&] { outcome = nimbrel::test::split(check_for_updates(*app)); });
    EXPECT_FALSE(outcome.first);
    EXPECT_EQ(outcome.second, "the update server's reply is too large: the reply is larger than 1 MiB");
    EXPECT_EQ(now().error, outcome.second);
    EXPECT_LT(growth, 32 * kMiB);
}

TEST_F(UpdateLimits, HostileInstallerRepliesEndTheDownloadWithAClearError) {
    struct Case {
        const char* name;
        json reply;
        std::uint64_t limit;
        std::string error;
    };
    const std::uint64_t cap = kInstallerLimit;
    const Case cases[] = {
        {"endless body", endless(), 4 * kMiB, "error downloading the installer: the reply is larger than 4 MiB"},
        {"16 GiB announced", announcing(std::uint64_t{16} << 30), cap,
         "error downloading the installer: the reply is larger than 512 MiB"},
        {"one byte above the limit announced", announcing(cap + 1), cap,
         "error downloading the installer: the reply is larger than 512 MiB"},
        // The limit itself is allowed: this reply only ends early.
        {"exactly the limit announced", announcing(cap), cap, "error downloading the installer: transfer closed"},
    };
    int n = 0;
    for (const auto& c : cases) {
        config->updater.max_installer_bytes = c.limit;
        auto path = offer("1.5." + std::to_string(++n), "installer");
        ASSERT_TRUE(check_for_updates(*app).has_value()) << c.name;
        service.program("GET", path, json::array({c.reply}));
        std::pair<bool, std::string> outcome;
        const auto growth = testing::peak_memory_growth([&] { outcome = nimbrel::test::split(download_pending_update(*app)); });
        EXPECT_FALSE(outcome.first) << c.name;
        EXPECT_EQ(outcome.second.rfind(c.error, 0), 0u) << c.name << ": " << outcome.second;
        EXPECT_FALSE(now().downloading) << c.name;
        EXPECT_FALSE(pending->installer.snapshot()) << c.name;
        EXPECT_LT(growth, std::min(c.limit, 64 * kMiB) + 32 * kMiB) << c.name;
    }
    // No announced length was ever reserved.
    EXPECT_LT(testing::status_bytes("VmPeak"), std::uint64_t{8} << 30);
}

// A download has no total deadline, but a server that drips its installer fails the minimum rate.
TEST_F(UpdateLimits, ADrippedInstallerFailsTheMinimumRate) {
    config->updater.min_download_rate_after = std::chrono::seconds(2);
    auto path = offer("1.5.0", "installer");
    ASSERT_TRUE(check_for_updates(*app).has_value());
    service.program("GET", path,
                    json::array({{{"status", 200}, {"repeat", {{"piece", "d"}, {"times", 120}, {"delay_ms", 250}}}}}));
    const auto start = std::chrono::steady_clock::now();
    auto [ready, error] = nimbrel::test::split(download_pending_update(*app));
    EXPECT_FALSE(ready);
    EXPECT_EQ(error, "error downloading the installer: the reply came slower than 16 KiB a second");
    // The drip lasts 30 s; the rate ends it after about 2 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

}  // namespace
}  // namespace nimbrel::update
