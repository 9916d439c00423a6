#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <regex>

#include "capture/recording/recording_session.hpp"
#include "capture/recording/recording_stream.hpp"
#include "framework/app.hpp"
#include "platform/fake/fake_platform.hpp"
#include "test_support.hpp"

namespace nimbrel::capture {
namespace {

std::string header_of(const platform::FileServerAnswer& a, const std::string& name) {
    for (const auto& [n, v] : a.headers) {
        if (n == name) return v;
    }
    return "";
}

std::string bytes_sent(const platform::FileServerAnswer& a) {
    std::string out(static_cast<std::size_t>(a.length), '\0');
    const ssize_t n = pread(a.file.get(), out.data(), out.size(), static_cast<off_t>(a.offset));
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
}

// A shared recording of 1000 known bytes: "0123456789" a hundred times.
struct Shared {
    testing::TempDir dir;
    RecordingStreams streams;
    std::filesystem::path file;
    std::string address;

    Shared() {
        std::string body;
        for (int i = 0; i < 100; ++i) body += "0123456789";
        file = dir.write("recordings/recording_1.mp4", body);
        auto a = streams.share(file);
        EXPECT_TRUE(a) << a.error();
        address = a.value_or("");
    }
    platform::FileServerAnswer get(const std::string& path, std::optional<std::string> range = std::nullopt,
                                   const std::string& method = "GET") const {
        return streams.answer({method, path, std::move(range)});
    }
};

TEST(RecordingStream, AddressIsAFreshTokenAndTheFileName) {
    Shared s;
    EXPECT_TRUE(std::regex_match(s.address, std::regex("/[0-9a-f]{32}/recording_1\\.mp4"))) << s.address;
    auto again = s.streams.share(s.file);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, s.address);
    // Sharing again replaces the earlier share: its address is dead.
    EXPECT_EQ(s.get(s.address).status, 404);
    EXPECT_EQ(s.get(*again).status, 200);
}

TEST(RecordingStream, RefusesEverythingButTheSharedAddress) {
    Shared s;
    const std::string token = s.address.substr(1, 32);
    std::string wrong = token;
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    s.dir.write("recordings/recording_2.mp4", "other");
    struct Case {
        std::string method;
        std::string path;
        int status;
    };
    const Case cases[] = {
        {"GET", s.address, 200},
        {"HEAD", s.address, 200},
        {"GET", "/" + wrong + "/recording_1.mp4", 404},
        {"GET", "/" + token + "/recording_2.mp4", 404},
        {"GET", "/" + token + "/../recording_2.mp4", 404},
        {"GET", "/" + token + "/", 404},
        {"GET", "/" + token, 404},
        {"GET", "/", 404},
        {"GET", "/recording_1.mp4", 404},
        {"GET", "/" + token.substr(0, 31) + "/recording_1.mp4", 404},
        {"POST", s.address, 405},
        {"PUT", s.address, 405},
    };
    for (const auto& c : cases) {
        auto a = s.get(c.path, std::nullopt, c.method);
        EXPECT_EQ(a.status, c.status) << c.method << " " << c.path;
        // Only the shared file's answer carries a file.
        EXPECT_EQ(a.file.get() >= 0, c.status == 200) << c.method << " " << c.path;
    }
    s.streams.withdraw();
    EXPECT_EQ(s.get(s.address).status, 404);
}

TEST(RecordingStream, AFileReplacedAfterTheCheckIsNotServed) {
    for (bool by_link : {true, false}) {
        Shared s;
        auto outside = s.dir.write("secret.mp4", "not a recording");
        std::filesystem::remove(s.file);
        if (by_link) {
            std::filesystem::create_symlink(outside, s.file);
        } else {
            testing::write_file(s.file, "another file");
        }
        auto a = s.get(s.address);
        EXPECT_EQ(a.status, 404) << (by_link ? "link" : "new file");
        EXPECT_LT(a.file.get(), 0);
    }
}

TEST(RecordingStream, AnswersByteRanges) {
    Shared s;
    struct Case {
        const char* range;
        int status;
        const char* content_range;
        std::uint64_t offset;
        std::uint64_t length;
    };
    const Case cases[] = {
        {nullptr, 200, "", 0, 1000},
        {"bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
        {"bytes=995-", 206, "bytes 995-999/1000", 995, 5},
        {"bytes=0-", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=-3", 206, "bytes 997-999/1000", 997, 3},
        {"bytes=990-5000", 206, "bytes 990-999/1000", 990, 10},
        {"bytes=1000-", 416, "bytes */1000", 0, 0},
        {"bytes=4000-4001", 416, "bytes */1000", 0, 0},
        {"bytes=-0", 416, "bytes */1000", 0, 0},
        {"bytes=9-2", 200, "", 0, 1000},
        {"bytes=0-1,5-6", 200, "", 0, 1000},
        {"items=0-1", 200, "", 0, 1000},
    };
    for (const auto& c : cases) {
        auto a = s.get(s.address, c.range ? std::optional<std::string>(c.range) : std::nullopt);
        const std::string label = c.range ? c.range : "(no range)";
        EXPECT_EQ(a.status, c.status) << label;
        EXPECT_EQ(header_of(a, "Content-Range"), c.content_range) << label;
        EXPECT_EQ(header_of(a, "Accept-Ranges"), "bytes") << label;
        EXPECT_EQ(header_of(a, "Access-Control-Allow-Origin"), "app://localhost") << label;
        if (c.status == 416) {
            EXPECT_LT(a.file.get(), 0) << label;
            continue;
        }
        EXPECT_EQ(a.content_type, "video/mp4") << label;
        EXPECT_EQ(a.offset, c.offset) << label;
        EXPECT_EQ(a.length, c.length) << label;
        std::string expected;
        for (std::uint64_t i = c.offset; i < c.offset + c.length; ++i) expected += static_cast<char>('0' + i % 10);
        EXPECT_EQ(bytes_sent(a), expected) << label;
    }
}

TEST(RecordingStream, AnOpenRangeRunsToTheEndOfALongRecording) {
    // The player takes the answer's length for the file's: a range without an end is answered to
    // the end, however long the recording.
    testing::TempDir dir;
    auto file = dir.write("recordings/long.mp4", "");
    const std::uint64_t size = 64ull * 1024 * 1024;
    std::filesystem::resize_file(file, size);
    RecordingStreams streams;
    auto address = streams.share(file);
    ASSERT_TRUE(address) << address.error();
    auto a = streams.answer({"GET", *address, "bytes=1000-"});
    EXPECT_EQ(a.status, 206);
    EXPECT_EQ(header_of(a, "Content-Range"), fmt::format("bytes 1000-{}/{}", size - 1, size));
    EXPECT_EQ(a.length, size - 1000);
}

// The program's recording streams on the fake platform, and a recording to stream.
struct StreamingApp {
    platform::fake::FakePlatform fake;
    std::shared_ptr<framework::App> app = std::make_shared<framework::App>(fake.platform());
    std::shared_ptr<RecordingStreams> streams = std::make_shared<RecordingStreams>();
    testing::TempDir dir;
    std::filesystem::path file = dir.write("recordings/recording_1.mp4", "0123456789");
    StreamingApp() { app->state().manage(streams); }
};

TEST(RecordingStream, ServesWhilePreviewLivesAndStopsWithIt) {
    StreamingApp s;
    auto& [fake, app, streams, dir, file] = s;

    const auto preview = recording_preview_opened(*app);
    auto url = stream_recording(*app, file, kVideoPreviewLabel);
    ASSERT_TRUE(url);
    EXPECT_TRUE(std::regex_match(*url, std::regex("http://127\\.0\\.0\\.1:41234/[0-9a-f]{32}/recording_1\\.mp4"))) << *url;
    ASSERT_TRUE(fake.file_server->running);
    const std::string address = url->substr(std::string("http://127.0.0.1:41234").size());
    auto a = fake.file_server->handler({"GET", address, "bytes=2-4"});
    EXPECT_EQ(a.status, 206);
    EXPECT_EQ(bytes_sent(a), "234");

    // An earlier preview's close leaves the current one alone.
    close_recording_stream(*app, preview - 1);
    EXPECT_TRUE(fake.file_server->running);
    close_recording_stream(*app, preview);
    EXPECT_FALSE(fake.file_server->running);
    EXPECT_EQ(streams->answer({"GET", address, std::nullopt}).status, 404);
}

TEST(RecordingStream, TheRecordingAndTheClipPreviewStreamSideBySide) {
    platform::fake::FakePlatform fake;
    auto app = std::make_shared<framework::App>(fake.platform());
    app->state().manage(std::make_shared<RecordingStreams>());
    testing::TempDir dir;
    auto recording = dir.write("recordings/recording_1.mp4", "0123456789");
    auto clip = dir.write("Videos/holiday (2) #1.WebM", "abcdefghij");
    const std::string origin = "http://127.0.0.1:41234";
    const auto sent = [&](const std::optional<std::string>& url) {
        auto a = fake.file_server->handler({"GET", url->substr(origin.size()), std::nullopt});
        return std::make_pair(a.status, a.status == 200 ? bytes_sent(a) : std::string());
    };

    const auto recording_preview = recording_preview_opened(*app);
    const auto clip_preview = clip_preview_opened(*app);
    auto recording_url = stream_recording(*app, recording, kVideoPreviewLabel);
    auto clip_url = stream_clip_video(*app, clip, clip_preview);
    ASSERT_TRUE(recording_url && clip_url);
    // The clip's file name may hold anything a path may: its address does not carry it.
    EXPECT_TRUE(std::regex_match(*clip_url, std::regex("http://127\\.0\\.0\\.1:41234/[0-9a-f]{32}/video\\.webm"))) << *clip_url;
    EXPECT_EQ(sent(recording_url), std::make_pair(200, std::string("0123456789")));
    EXPECT_EQ(sent(clip_url), std::make_pair(200, std::string("abcdefghij")));
    EXPECT_EQ(fake.file_server->handler({"GET", clip_url->substr(origin.size()), std::nullopt}).content_type, "video/webm");

    // Each preview's close withdraws its own file; the server runs until both are gone.
    close_recording_stream(*app, clip_preview);
    EXPECT_EQ(sent(clip_url).first, 404);
    EXPECT_EQ(sent(recording_url).first, 200);
    ASSERT_TRUE(fake.file_server->running);
    close_recording_stream(*app, recording_preview);
    EXPECT_FALSE(fake.file_server->running);
}

TEST(RecordingStream, WithoutAServerThePageGetsNoAddress) {
    StreamingApp s;
    auto& [fake, app, streams, dir, file] = s;
    fake.file_server->start_error = "Address already in use";
    (void)recording_preview_opened(*app);
    EXPECT_EQ(stream_recording(*app, file, kVideoPreviewLabel), std::nullopt);
    EXPECT_FALSE(fake.file_server->running);
}

// The server runs only for the open preview window, which stops it when it goes: a call with no
// preview open, after it closed, or from another window never starts it.
TEST(RecordingStream, OnlyTheOpenPreviewStartsTheServer) {
    StreamingApp s;
    auto& [fake, app, streams, dir, file] = s;

    EXPECT_EQ(stream_recording(*app, file, kVideoPreviewLabel), std::nullopt);
    EXPECT_FALSE(fake.file_server->running);

    const auto preview = recording_preview_opened(*app);
    EXPECT_EQ(stream_recording(*app, file, "main"), std::nullopt);
    EXPECT_FALSE(fake.file_server->running);

    // Closed before it asked (its page was still loading): nothing starts afterwards either.
    close_recording_stream(*app, preview);
    EXPECT_EQ(stream_recording(*app, file, kVideoPreviewLabel), std::nullopt);
    EXPECT_FALSE(fake.file_server->running);

    // An older preview's late close does not end the newer one's.
    const auto newer = recording_preview_opened(*app);
    close_recording_stream(*app, preview);
    EXPECT_TRUE(stream_recording(*app, file, kVideoPreviewLabel));
    EXPECT_TRUE(fake.file_server->running);
    close_recording_stream(*app, newer);
    EXPECT_FALSE(fake.file_server->running);
}

}  // namespace
}  // namespace nimbrel::capture
