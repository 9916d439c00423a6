// The start-up trace: the marks are kept until set-up reports them in one line, later marks are
// logged one by one, each as the time since the process was created.
#include "app/startup/startup_trace.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "log_capture.hpp"

namespace nimbrel::app {
namespace {

TEST(StartupTrace, MarksAfterTheReportAreLoggedOnTheirOwnWithTheirTimeSinceTheProcessStarted) {
    auto& capture = testing::LogCapture::instance();
    startup_trace_report();  // whatever earlier tests of this process marked
    EXPECT_EQ(startup_trace_text(), "");
    capture.clear();
    startup_mark("web engine");
    std::vector<std::string> lines;
    for (const auto& r : capture.records()) {
        if (r.target == "nimbrel_lib::startup") lines.push_back(r.message);
    }
    ASSERT_EQ(lines.size(), 1u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, std::regex(R"(\[Startup\] web engine (\d+) ms)"))) << lines[0];
    // This test process started before the test ran, and not days ago.
    EXPECT_GT(std::stol(m[1]), 0);
    EXPECT_LT(std::stol(m[1]), 24L * 3600 * 1000);
    EXPECT_EQ(startup_trace_text(), "");
}

}  // namespace
}  // namespace nimbrel::app
