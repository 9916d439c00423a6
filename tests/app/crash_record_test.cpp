#include "app/crash/crash_record.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/crash/module_table.hpp"
#include "app/crash/signal_safe_text.hpp"

namespace nimbrel::app {
namespace {

bool string_sink(void* context, const char* data, std::size_t size) noexcept {
    static_cast<std::string*>(context)->append(data, size);
    return true;
}

// Renders through the signal handler's writer with a tiny buffer, so chunking is exercised.
std::string render_signal_safe(const CrashRecord& r) {
    auto field = [](const std::string& s) { return RecordField{s.data(), s.size(), true}; };
    auto optional = [&](const std::optional<std::string>& s) { return s ? field(*s) : RecordField{}; };
    std::array<RecordField, 12> fields = {field(r.kind),      field(r.timestamp),  field(r.app_version),
                                          field(r.os),        field(r.arch),       field(r.panic_msg),
                                          optional(r.location), optional(r.backtrace), optional(r.log_tail),
                                          optional(r.exception_code_hex), optional(r.faulting_module),
                                          optional(r.os_build)};
    std::string out;
    char buffer[7];
    sigsafe::Out writer(buffer, sizeof buffer, string_sink, &out);
    render_crash_record(writer, fields);
    writer.flush();
    return out;
}

CrashRecord sample() {
    CrashRecord r;
    r.kind = "linux_signal";
    r.timestamp = "2026-12-14T19:15:02.123456700+00:00";
    r.app_version = "0.19.74";
    r.os = "linux";
    r.arch = "x86_64";
    r.panic_msg = "quote \" backslash \\ tab\t cr\r lf\n bell\x07 del\x7F unit\x1f é ✓ 😀 / end";
    r.log_tail = "19:15:02.123 INFO log [Tray] Menu event: quit\n19:15:02.124 ERROR log boom";
    r.exception_code_hex = "0x0000000B";
    r.faulting_module = "nimbrel";
    return r;
}

TEST(CrashRecordTime, TimestampsUseTheFewestExactFractionDigits) {
    struct Row {
        std::int64_t seconds;
        std::uint32_t nanos;
        const char* timestamp;
        const char* file_name;
    };
    const Row rows[] = {
        {1797275702, 123456700, "2026-12-14T19:15:02.123456700+00:00", "crash-20261214-191502.123456700-000007.json"},
        {1797275702, 123456000, "2026-12-14T19:15:02.123456+00:00", "crash-20261214-191502.123456000-000007.json"},
        {1797275702, 120000000, "2026-12-14T19:15:02.120+00:00", "crash-20261214-191502.120000000-000007.json"},
        {1797275702, 0, "2026-12-14T19:15:02+00:00", "crash-20261214-191502.000000000-000007.json"},
        {0, 1, "1970-01-01T00:00:00.000000001+00:00", "crash-19700101-000000.000000001-000007.json"},
        {951782400, 5000000, "2000-02-29T00:00:00.005+00:00", "crash-20000229-000000.005000000-000007.json"},
    };
    for (const auto& row : rows) {
        char buf[64];
        EXPECT_EQ(std::string(buf, sigsafe::format_record_timestamp(row.seconds, row.nanos, buf)), row.timestamp);
        EXPECT_EQ(std::string(buf, sigsafe::format_crash_file_name(row.seconds, row.nanos, 7, buf)), row.file_name);
    }
    char buf[64];
    EXPECT_EQ(std::string(buf, sigsafe::format_crash_file_name(0, 0, 12345678, buf)),
              "crash-19700101-000000.000000000-12345678.json");
}

TEST(CrashRecordFile, LayoutHasAllTwelveKeysInOrderAndNoFinalLineFeed) {
    CrashRecord r;
    // Strings moved in, not literals assigned: GCC 12 at -O3 warns falsely (-Wrestrict) on those.
    r.kind = std::string("panic");
    r.timestamp = std::string("t");
    r.panic_msg = std::string("m");
    EXPECT_EQ(serialize_crash_record(r),
              "{\n  \"kind\": \"panic\",\n  \"timestamp\": \"t\",\n  \"app_version\": \"\",\n  \"os\": \"\",\n"
              "  \"arch\": \"\",\n  \"panic_msg\": \"m\",\n  \"location\": null,\n  \"backtrace\": null,\n"
              "  \"log_tail\": null,\n  \"exception_code_hex\": null,\n  \"faulting_module\": null,\n"
              "  \"os_build\": null\n}");
}

TEST(CrashRecordFile, SignalHandlerWriterMatchesTheLibrarySerialiser) {
    CrashRecord r = sample();
    std::string expected = serialize_crash_record(r);
    EXPECT_EQ(render_signal_safe(r), expected);
    EXPECT_NE(expected.find("bell\\u0007 del\x7F unit\\u001f"), std::string::npos);
    r.os_build = "6.1.0-28-amd64";
    r.log_tail = "";
    EXPECT_EQ(render_signal_safe(r), serialize_crash_record(r));
}

TEST(CrashRecordFile, InvalidUtf8BecomesReplacementCharactersInBothWriters) {
    CrashRecord r = sample();
    r.panic_msg = std::string("bad \xC3 and \xFF\xFE end");
    for (const auto& text : {serialize_crash_record(r), render_signal_safe(r)}) {
        auto parsed = nlohmann::json::parse(text);
        EXPECT_EQ(parsed["panic_msg"], "bad \xEF\xBF\xBD and \xEF\xBF\xBD\xEF\xBF\xBD end");
    }
}

TEST(CrashRecordRead, AcceptsTheWrittenFileAndTheArrayForm) {
    CrashRecord r = sample();
    auto back = read_crash_record(serialize_crash_record(r));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, r);

    auto array = read_crash_record(
        " \n\t[\"panic\",\"t\",\"0.1\",\"linux\",\"x86_64\",\"m\",null,null,null,null,null,\"6.1\"]\r\n");
    ASSERT_TRUE(array.has_value());
    EXPECT_EQ(array->kind, "panic");
    EXPECT_FALSE(array->location.has_value());
    EXPECT_EQ(array->os_build.value_or(""), "6.1");
}

TEST(CrashRecordRead, RejectsWhatIsNotARecord) {
    const std::string base = R"("kind":"k","timestamp":"t","app_version":"v","os":"linux","arch":"x","panic_msg":"m")";
    struct Row {
        std::string text;
        bool ok;
    };
    const std::vector<Row> rows = {
        {"{" + base + "}", true},
        {"{" + base + R"(,"extra":{"kind":1,"kind":2},"location":null})", true},
        {"{}", false},
        {"", false},
        {"   ", false},
        {"\"text\"", false},
        {"{" + base + "} x", false},
        {"{" + base + R"(,"kind":"again"})", false},
        {"{" + base + R"(,"os_build":12})", false},
        {R"({"kind":"k","timestamp":"t","app_version":"v","os":"linux","arch":"x"})", false},
        {R"({"kind":null,"timestamp":"t","app_version":"v","os":"linux","arch":"x","panic_msg":"m"})", false},
        {R"(["k","t","v","linux","x","m",null,null,null,null,null])", false},
        {R"(["k","t","v","linux","x","m",null,null,null,null,null,null,null])", false},
        {"\xEF\xBB\xBF{" + base + "}", false},
        {"{" + base + ",\"log_tail\":\"\xFF\"}", false},
    };
    for (const auto& row : rows) EXPECT_EQ(read_crash_record(row.text).has_value(), row.ok) << row.text;
}

TEST(ModuleTable, FindsTheExecutableMappingOfAnAddress) {
    const char* maps =
        "55d0c0000000-55d0c0010000 r--p 00000000 08:01 123   /usr/bin/nimbrel\n"
        "55d0c0010000-55d0c0090000 r-xp 00010000 08:01 123   /usr/bin/nimbrel\n"
        "7f0000000000-7f0000100000 r-xp 00000000 08:01 77    /usr/lib/x86_64-linux-gnu/libc.so.6\n"
        "7f0000200000-7f0000300000 rw-p 00000000 00:00 0 \n"
        "7f0000300000-7f0000301000 r-xp 00000000 00:00 0     [vdso]\n"
        "7f0000400000-7f0000500000 r-xp 00000000 08:01 99    /opt/a dir/lib with blanks.so (deleted)\n";
    auto table = std::make_unique<ModuleTable>();
    table->parse(maps);
    EXPECT_EQ(table->size(), 3u);
    std::size_t n = 0;
    const char* p = table->find(0x55d0c0010000, n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, n), "/usr/bin/nimbrel");
    p = table->find(0x7f00000fffff, n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, n), "/usr/lib/x86_64-linux-gnu/libc.so.6");
    p = table->find(0x7f0000400010, n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, n), "/opt/a dir/lib with blanks.so (deleted)");
    EXPECT_EQ(table->find(0x55d0c0000010, n), nullptr);  // not executable
    EXPECT_EQ(table->find(0x7f0000300010, n), nullptr);  // not a file
    EXPECT_EQ(table->find(0x10, n), nullptr);
}

}  // namespace
}  // namespace nimbrel::app
