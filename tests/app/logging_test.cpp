#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/logging/daily_file_writer.hpp"
#include "app/logging/init_logging.hpp"
#include "app/logging/log_filter.hpp"
#include "app/logging/log_format.hpp"
#include "app/logging/log_retention.hpp"
#include "app/logging/recent_log_buffer.hpp"
#include "app/logging/startup_log_line.hpp"
#include "test_support.hpp"

namespace nimbrel::app {
namespace {

// 2026-12-14T19:15:02.123456Z
constexpr std::int64_t kMicros = 1'797'275'702'123'456;

TEST(LogFormat, FileLineConsoleLineAndRingLine) {
    EXPECT_EQ(format_file_line(kMicros, framework::log::Level::Info, "nimbrel_lib::tray", "[Tray] Menu event: quit"),
              "2026-12-14T19:15:02.123456Z  INFO nimbrel_lib::tray: [Tray] Menu event: quit\n");
    EXPECT_EQ(format_file_line(kMicros, framework::log::Level::Error, "t", "m"), "2026-12-14T19:15:02.123456Z ERROR t: m\n");
    EXPECT_EQ(format_file_line(kMicros, framework::log::Level::Warn, "t", "m"), "2026-12-14T19:15:02.123456Z  WARN t: m\n");
    EXPECT_EQ(format_file_line(0, framework::log::Level::Trace, "t", "m"), "1970-01-01T00:00:00.000000Z TRACE t: m\n");
    EXPECT_EQ(format_ring_line(kMicros, framework::log::Level::Info, "log", "[Tray] Menu event: quit"),
              "19:15:02.123 INFO log [Tray] Menu event: quit");
    EXPECT_EQ(daily_log_file_name(kMicros), "nimbrel.log.2026-12-14");
    auto console = format_console_line(kMicros, framework::log::Level::Debug, "t", "m");
    EXPECT_NE(console.find("\x1b["), std::string::npos);
    EXPECT_NE(console.find("DEBUG"), std::string::npos);
}

TEST(RecentLogBuffer, KeepsTheNewest200InOrder) {
    RecentLogBuffer ring(200);
    EXPECT_EQ(ring.tail(), "");
    for (int i = 1; i <= 250; ++i) ring.try_push("line " + std::to_string(i));
    auto tail = ring.tail();
    EXPECT_EQ(tail.substr(0, 8), "line 51\n");
    EXPECT_EQ(tail.substr(tail.size() - 8), "line 250");
    EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 199);

    RecentLogBuffer small(3);
    for (int i = 1; i <= 201; ++i) small.try_push(std::to_string(i));
    EXPECT_EQ(small.tail(), "199\n200\n201");
}

TEST(RecentLogBuffer, PoisonedRingDropsAndReadsEmpty) {
    RecentLogBuffer ring(5);
    ring.try_push("a");
    ring.poison();
    EXPECT_FALSE(ring.try_push("b"));
    EXPECT_EQ(ring.tail(), "");
}

TEST(RecentLogBuffer, SignalSafeTailMatchesTheLockedTail) {
    RecentLogBuffer ring(3);
    char out[256];
    EXPECT_EQ(ring.signal_safe_tail(out, sizeof out), 0u);
    for (int i = 1; i <= 5; ++i) ring.try_push("line " + std::to_string(i));
    std::size_t n = ring.signal_safe_tail(out, sizeof out);
    EXPECT_EQ(std::string(out, n), ring.tail());
    EXPECT_EQ(ring.tail(), "line 3\nline 4\nline 5");
    // Too little room: the oldest lines give way, whole lines only.
    n = ring.signal_safe_tail(out, 13);
    EXPECT_EQ(std::string(out, n), "line 4\nline 5");

    // Lines past the byte ring's size: only whole lines come back.
    RecentLogBuffer big(200);
    std::string long_line(RecentLogBuffer::kMirrorLineLimit + 100, 'x');
    for (int i = 0; i < 20; ++i) big.try_push(long_line);
    big.try_push("last");
    std::vector<char> buffer(RecentLogBuffer::kMirrorBytes);
    n = big.signal_safe_tail(buffer.data(), buffer.size());
    std::string tail(buffer.data(), n);
    EXPECT_EQ(tail.substr(tail.size() - 5), "\nlast");
    EXPECT_EQ(tail.find_first_not_of("x\n"), tail.size() - 4);
    EXPECT_EQ(tail.front(), 'x');

    ring.poison();
    EXPECT_EQ(ring.signal_safe_tail(out, sizeof out), 0u);
}

TEST(LogFilter, DirectivesAndFallback) {
    struct Row {
        std::optional<std::string> var;
        framework::log::Level level;
        const char* target;
        bool passes;
    };
    const std::vector<Row> rows = {
        {std::nullopt, framework::log::Level::Info, "nimbrel_lib", true},
        {std::nullopt, framework::log::Level::Debug, "nimbrel_lib", false},
        {"debug", framework::log::Level::Debug, "frontend", true},
        {"debug", framework::log::Level::Trace, "frontend", false},
        {"warn,nimbrel_lib::db=trace", framework::log::Level::Trace, "nimbrel_lib::db", true},
        {"warn,nimbrel_lib::db=trace", framework::log::Level::Info, "nimbrel_lib::tray", false},
        {"nimbrel_lib=off", framework::log::Level::Error, "nimbrel_lib::tray", false},
        {"not a filter!", framework::log::Level::Info, "x", true},
        {"not a filter!", framework::log::Level::Debug, "x", false},
        {"", framework::log::Level::Info, "x", true},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(LogFilter::from_env_value(r.var).enabled(r.level, r.target), r.passes)
            << r.var.value_or("<unset>") << " " << r.target;
    }
}

std::filesystem::file_time_type minutes_ago(int m) {
    return std::filesystem::file_time_type::clock::now() - std::chrono::minutes(m);
}

TEST(LogRetention, KeepsTheSevenNewestOwnFiles) {
    testing::TempDir dir;
    for (int i = 0; i < 8; ++i) {
        auto p = dir / ("nimbrel.log.2026-01-0" + std::to_string(i + 1));
        testing::write_file(p, "x");
        std::filesystem::last_write_time(p, minutes_ago(100 - i));
    }
    for (const char* other : {"crash-x.json", "other.log", "Nimbrel.log.2026-01-01"}) {
        testing::write_file(dir / other, "x");
        std::filesystem::last_write_time(dir / other, minutes_ago(1000));
    }
    testing::write_file(dir / "nimbrel-backup.log", "x");
    std::filesystem::last_write_time(dir / "nimbrel-backup.log", minutes_ago(500));

    prune_old_log_files(dir.path());

    EXPECT_FALSE(std::filesystem::exists(dir / "nimbrel-backup.log"));  // oldest own file
    EXPECT_FALSE(std::filesystem::exists(dir / "nimbrel.log.2026-01-01"));
    for (int i = 1; i < 8; ++i) {
        EXPECT_TRUE(std::filesystem::exists(dir / ("nimbrel.log.2026-01-0" + std::to_string(i + 1))));
    }
    for (const char* other : {"crash-x.json", "other.log", "Nimbrel.log.2026-01-01"}) {
        EXPECT_TRUE(std::filesystem::exists(dir / other)) << other;
    }
}

TEST(LogRetention, FewerThanEightOwnFilesAreLeftAlone) {
    testing::TempDir dir;
    for (int i = 0; i < 7; ++i) testing::write_file(dir / ("nimbrel.log.2026-02-0" + std::to_string(i + 1)), "x");
    prune_old_log_files(dir.path());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 7);
}

TEST(DailyFileWriter, WritesInOrderAndRollsOverAtUtcMidnight) {
    testing::TempDir dir;
    constexpr std::int64_t before_midnight = 1'797'292'799'000'000;  // 2026-12-14T23:59:59Z
    {
        DailyFileWriter writer(dir.path(), before_midnight);
        writer.start();
        writer.push(before_midnight, "first\n");
        writer.push(before_midnight + 500'000, "second\n");
        writer.push(before_midnight + 2'000'000, "next day\n");
        writer.flush();
    }
    EXPECT_EQ(testing::read_file(dir / "nimbrel.log.2026-12-14"), "first\nsecond\n");
    EXPECT_EQ(testing::read_file(dir / "nimbrel.log.2026-12-15"), "next day\n");
}

TEST(DailyFileWriter, DropsLinesWhenTheQueueIsFull) {
    testing::TempDir dir;
    DailyFileWriter writer(dir.path(), kMicros, 4);
    int accepted = 0;
    for (int i = 0; i < 10; ++i) accepted += writer.push(kMicros, std::to_string(i) + "\n") ? 1 : 0;
    EXPECT_EQ(accepted, 4);
    EXPECT_EQ(writer.dropped(), 6u);
    writer.start();
    writer.flush();
    EXPECT_EQ(testing::read_file(dir / "nimbrel.log.2026-12-14"), "0\n1\n2\n3\n");
}

// The sink is the one place every record passes: whatever a caller hands it, the file gets one
// dated line per record, without raw control bytes, and no longer than the limit.
TEST(LogSink, EveryRecordIsOneEscapedLineOfBoundedLength) {
    testing::TempDir dir;
    auto writer = std::make_shared<DailyFileWriter>(dir.path(), kMicros);
    writer->start();
    auto sink = make_log_pipeline(std::nullopt, writer, [] { return kMicros; }, false);
    const std::string limit_minus_one(kLogMessageLimit - 1, 'x');
    struct Row {
        std::string message;
        std::string written;
    };
    const std::vector<Row> rows = {
        {"plain text, \u00e9 and \u20ac stay", "plain text, \u00e9 and \u20ac stay"},
        {"one\ntwo\r\n2026-12-14T19:15:02.123456Z  INFO forged", "one\\ntwo\\r\\n2026-12-14T19:15:02.123456Z  INFO forged"},
        {"\x1b[31mred\x1b[0m\tTab", "\\x1b[31mred\\x1b[0m\\tTab"},
        {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
        {"c1 \xc2\x9b csi, bad \xff byte", "c1 \\u009b csi, bad \\xff byte"},
        {std::string(20'000'000, 'm'), std::string(kLogMessageLimit, 'm') + "\u2026 [cut: 20000000 bytes in all]"},
        // An escape is never split by the cut.
        {limit_minus_one + "\n", limit_minus_one + "\u2026 [cut: 16384 bytes in all]"},
    };
    for (const auto& r : rows) sink->write(framework::log::Record{framework::log::Level::Warn, "nimbrel_lib::t\nx", r.message});
    writer->flush();
    const std::string file = testing::read_file(dir / "nimbrel.log.2026-12-14");
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < file.size();) {
        const auto end = file.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "the file ends inside a line";
        lines.push_back(file.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_TRUE(lines[i] == "2026-12-14T19:15:02.123456Z  WARN nimbrel_lib::t\\nx: " + rows[i].written)
            << i << ": " << lines[i].substr(0, 200);
    }
}

}  // namespace
}  // namespace nimbrel::app
