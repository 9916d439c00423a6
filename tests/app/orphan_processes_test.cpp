#include "app/crash/orphan_processes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "platform/fake/fake_process_table.hpp"

namespace nimbrel::app {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

const std::string kProfile = "/home/u/.local/share/com.tarnwick.nimbrel/webkit";

std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const auto& r : testing::LogCapture::instance().records()) {
        if (r.level == framework::log::Level::Warn && r.target == "nimbrel_lib::orphan_webkit") out.push_back(r.message);
    }
    return out;
}

TEST(OrphanScan, EndsOnlyLeftoverHelpersHoldingTheProfile) {
    testing::LogCapture::instance().clear();
    platform::fake::FakeProcessTable table(1000);
    table.add(1, 0, "systemd");
    table.add(1000, 1, "nimbrel");                                                            // this process
    table.add(1001, 1000, "WebKitNetworkProcess", {kProfile + "/data/cookies.sqlite"});       // our own child
    table.add(1002, 1001, "WebKitWebProcess", {kProfile + "/cache/x"});                      // our grandchild
    table.add(2000, 1, "nimbrel");                                                            // another instance
    table.add(2001, 2000, "WebKitNetworkProcess", {kProfile + "/data/cookies.sqlite"});       // its live helper
    table.add(3001, 1, "WebKitNetworkProcess", {kProfile + "/data/cookies.sqlite"});         // orphan: killed
    table.add(3002, 1, "WebKitWebProcess", {kProfile + "/cache/WebKitCache/salt"});          // orphan: killed
    table.add(3003, 1, "WebKitWebProcess");                                                   // holds nothing of ours
    table.add(3004, 4000, "WebKitWebProcess", {"/home/u/.local/share/other-app/webkit/x"});  // another app's
    table.add(3005, 1, "WebKitNetworkProcess", {kProfile + "/data/x"});                      // unreadable files
    table.make_unreadable(3005);
    table.add(3006, 1, "WebKitGPUProcess", {kProfile + "/cache/y"});                         // refuses to end
    table.refuse_termination(3006);
    table.add(3007, 9999, "WebKitWebProcess", {kProfile + "-other/data/z"});                 // similar prefix only
    table.add(4000, 1, "epiphany");
    table.add(5000, 1, "webkitwebprocess", {kProfile + "/cache/z"});                         // not a helper name

    OrphanScanCounters c;
    EXPECT_EQ(kill_orphan_webkit_processes(table, kProfile, &c), 2u);
    EXPECT_THAT(table.terminated(), UnorderedElementsAre(3001u, 3002u));
    EXPECT_EQ(c.candidates, 10u);
    EXPECT_EQ(c.skipped_self_tree, 2u);
    EXPECT_EQ(c.skipped_live_parent, 1u);
    EXPECT_EQ(c.skipped_no_match, 3u);
    EXPECT_EQ(c.failed_files, 1u);
    EXPECT_EQ(c.failed_terminate, 1u);
    EXPECT_THAT(
        warnings(),
        ElementsAre(
            "[OrphanKill] terminated orphan WebKitNetworkProcess pid=3001 (parent pid=1, not a live nimbrel)",
            "[OrphanKill] terminated orphan WebKitWebProcess pid=3002 (parent pid=1, not a live nimbrel)",
            "[OrphanKill] termination failed for pid=3006 (parent pid=1): operation not permitted",
            "[OrphanKill] summary: candidates=10 killed=2 skipped(self_tree)=2 skipped(live_parent)=1 "
            "skipped(no_match)=3 failed(files)=1 failed(terminate)=1",
            // Highest count first; equal counts by name, so "<unknown>" precedes letters.
            "[OrphanKill] non-match breakdown by parent-process image: <unknown>×1, epiphany×1, systemd×1"));
}

TEST(OrphanScan, NothingToDo) {
    testing::LogCapture::instance().clear();
    platform::fake::FakeProcessTable table(10);
    table.add(10, 1, "nimbrel");
    EXPECT_EQ(kill_orphan_webkit_processes(table, "", nullptr), 0u);
    EXPECT_TRUE(testing::LogCapture::instance().records().empty()) << "an empty folder scans nothing";

    EXPECT_EQ(kill_orphan_webkit_processes(table, kProfile), 0u);
    EXPECT_THAT(warnings(), ElementsAre("[OrphanKill] summary: candidates=0 killed=0 skipped(self_tree)=0 "
                                        "skipped(live_parent)=0 skipped(no_match)=0 failed(files)=0 "
                                        "failed(terminate)=0"));

    testing::LogCapture::instance().clear();
    table.set_listable(false);
    EXPECT_EQ(kill_orphan_webkit_processes(table, kProfile), 0u);
    EXPECT_THAT(warnings(), ElementsAre("[OrphanKill] process list unreadable; skipping orphan scan"));
}

}  // namespace
}  // namespace nimbrel::app
