#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "capture/recording/system_audio_capture.hpp"
#include "capture/recording/wav_writer.hpp"
#include "platform/fake/fake_audio_loopback.hpp"
#include "platform/fake/fake_clock.hpp"
#include "test_support.hpp"
#include "support/result_text.hpp"

namespace nimbrel::capture {
namespace {

std::uint32_t le32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

TEST(WavWriter, HeaderGolden) {
    // 48 kHz stereo: byte rate 192000, block align 4; sizes 0 until finalised.
    const std::vector<std::uint8_t> expected = {
        'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
        0x80, 0xBB, 0, 0, 0x00, 0xEE, 0x02, 0, 4, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
    EXPECT_EQ(wav_header(48000, 2, 0), expected);
    auto mono = wav_header(44100, 1, 1000);
    EXPECT_EQ(le32(std::string(mono.begin(), mono.end()), 4), 1036U);
    EXPECT_EQ(le32(std::string(mono.begin(), mono.end()), 28), 88200U);
    EXPECT_EQ(mono[32], 2);
    EXPECT_EQ(le32(std::string(mono.begin(), mono.end()), 40), 1000U);
}

TEST(WavWriter, SizesSaturateBeyondFourGiB) {
    struct Case {
        std::uint64_t data;
        std::uint32_t riff;
        std::uint32_t size;
    };
    const Case cases[] = {
        {0xFFFFFFFFULL - 36, 0xFFFFFFFFU, 0xFFFFFFFFU - 36},
        {0xFFFFFFFFULL - 10, 0xFFFFFFFFU, 0xFFFFFFFFU - 10},
        {5ULL << 32, 0xFFFFFFFFU, 0xFFFFFFFFU},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        auto created = WavWriter::create(dir / "a.wav", 48000, 2);
        ASSERT_TRUE(created);
        auto w = std::move(*created);
        w->set_data_bytes_for_test(c.data);
        ASSERT_FALSE(nimbrel::test::error_of(w->finalize()));
        auto bytes = testing::read_file(dir / "a.wav");
        EXPECT_EQ(le32(bytes, 4), c.riff) << c.data;
        EXPECT_EQ(le32(bytes, 40), c.size) << c.data;
    }
}

TEST(WavWriter, SamplesPaddingAndFinalize) {
    testing::TempDir dir;
    auto created = WavWriter::create(dir / "a.wav", 1000, 2);
    ASSERT_TRUE(created) << created.error();
    auto w = std::move(*created);
    const std::int16_t samples[] = {1, -1, 0x1234, -32768};
    ASSERT_FALSE(nimbrel::test::error_of(w->write_samples(samples)));
    EXPECT_EQ(w->data_bytes(), 8U);
    // Up to 2.5 s at 1000 Hz: 2500 frames, written in one-second pieces.
    ASSERT_FALSE(nimbrel::test::error_of(w->pad_silence_to(2.5)));
    EXPECT_EQ(w->data_bytes(), 2500U * 4);
    // Never shortens, and ignores non-positive targets.
    ASSERT_FALSE(nimbrel::test::error_of(w->pad_silence_to(1.0)));
    ASSERT_FALSE(nimbrel::test::error_of(w->pad_silence_to(-3)));
    ASSERT_FALSE(nimbrel::test::error_of(w->pad_silence_to(std::nan(""))));
    EXPECT_EQ(w->data_bytes(), 2500U * 4);
    auto done = w->finalize();
    ASSERT_FALSE(nimbrel::test::error_of(done));
    EXPECT_DOUBLE_EQ(*done, 2.5);
    auto bytes = testing::read_file(dir / "a.wav");
    ASSERT_EQ(bytes.size(), 44U + 10000U);
    EXPECT_EQ(le32(bytes, 4), 10036U);
    EXPECT_EQ(le32(bytes, 40), 10000U);
    EXPECT_EQ(bytes.substr(44, 8), std::string("\x01\x00\xff\xff\x34\x12\x00\x80", 8));
    EXPECT_EQ(bytes.substr(52, 4), std::string(4, '\0'));
}

TEST(WavWriter, CreateFailsWithTheReason) {
    auto created = WavWriter::create("/nonexistent-dir/x.wav", 48000, 2);
    EXPECT_FALSE(created);
    EXPECT_EQ(nimbrel::test::error_of(created), "No such file or directory");
}

TEST(SystemAudio, FloatConversionTable) {
    struct Case {
        float in;
        std::int16_t out;
    };
    const Case cases[] = {
        {0.0F, 0},      {1.0F, 32767},   {1.5F, 32767},       {-1.0F, -32767}, {-1.5F, -32767},
        {0.5F, 16383},  {-0.5F, -16383}, {1e-6F, 0},          {std::numeric_limits<float>::infinity(), 32767},
        {-std::numeric_limits<float>::infinity(), -32767},    {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(float_to_pcm16(c.in), c.out) << c.in;
}

platform::LoopbackRead float_block(const std::vector<float>& samples) {
    platform::LoopbackRead r;
    r.bytes.resize(samples.size() * 4);
    std::memcpy(r.bytes.data(), samples.data(), r.bytes.size());
    return r;
}

TEST(SystemAudio, BlockConversionKeepsTheFirstTwoChannels) {
    // Six float channels: the first two of each frame survive.
    platform::LoopbackFormat six{48000, 6, 32, true};
    auto out = convert_block(six, float_block({0.5F, -0.5F, 0.9F, 0.9F, 0.9F, 0.9F, 1.5F, -1.5F, 0, 0, 0, 0}));
    EXPECT_EQ(out, (std::vector<std::int16_t>{16383, -16383, 32767, -32767}));
    // Mono 16-bit stays mono and unchanged.
    platform::LoopbackRead mono;
    mono.bytes = {0x34, 0x12, 0xFF, 0xFF};
    EXPECT_EQ(convert_block({44100, 1, 16, false}, mono), (std::vector<std::int16_t>{0x1234, -1}));
    // A silent block gives frames x output channels zeros without reading the bytes.
    platform::LoopbackRead silent;
    silent.silent = true;
    silent.frames = 3;
    EXPECT_EQ(convert_block(six, silent), std::vector<std::int16_t>(6, 0));
}

TEST(SystemAudio, CaptureWritesSamplesAndPadsIdleTime) {
    testing::TempDir dir;
    platform::fake::FakeAudioLoopback loopback;
    loopback.format = {1000, 2, 16, false};
    platform::LoopbackRead block;
    block.bytes = {1, 0, 2, 0, 3, 0, 4, 0};
    loopback.reads.push_back(block);
    auto clock = std::make_shared<platform::fake::FakeClock>();
    std::atomic<int> idle_passes{0};
    // After a second of virtual idle time the loop is slowed to real time, so the stop catches it
    // without a run-away file.
    clock->on_sleep([&](std::chrono::milliseconds) {
        if (++idle_passes >= 100) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    auto started = start_system_audio_capture(loopback, clock, dir / "s.wav");
    ASSERT_TRUE(started) << started.error();
    auto capture = std::move(*started);
    // The header is there before the start returns.
    EXPECT_EQ(testing::read_file(dir / "s.wav").substr(0, 4), "RIFF");
    // Nothing plays after the first block: the virtual clock moves 10 ms per idle pass.
    while (idle_passes.load() < 100) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto result = capture->stop();
    ASSERT_TRUE(result.has_value()) << result.error();
    // The WAV keeps pace with the clock: padded up to the elapsed time at the stop.
    EXPECT_GE(*result, 1.0);
    auto bytes = testing::read_file(dir / "s.wav");
    EXPECT_EQ(bytes.substr(44, 8), std::string("\x01\x00\x02\x00\x03\x00\x04\x00", 8));
    EXPECT_EQ(le32(bytes, 40), bytes.size() - 44);
    EXPECT_EQ(nimbrel::test::error_of(capture->stop()), "capture already stopped");
}

TEST(SystemAudio, StartFailures) {
    testing::TempDir dir;
    auto clock = std::make_shared<platform::fake::FakeClock>();
    struct Case {
        const char* name;
        std::string open_error;
        platform::LoopbackFormat format;
        std::filesystem::path wav;
        std::string error;
    };
    const Case cases[] = {
        {"no server", "Connection refused", {48000, 2, 16, false}, dir / "a.wav",
         "no sound server: Connection refused"},
        {"24-bit", "", {48000, 2, 24, false}, dir / "b.wav", "unsupported mix format (24 bit, float false, 2 ch)"},
        {"no folder", "", {48000, 2, 16, false}, dir / "missing" / "c.wav", "wav create failed: No such file or directory"},
    };
    for (const auto& c : cases) {
        platform::fake::FakeAudioLoopback loopback;
        loopback.open_error = c.open_error;
        loopback.format = c.format;
        auto started = start_system_audio_capture(loopback, clock, c.wav);
        EXPECT_FALSE(started) << c.name;
        EXPECT_EQ(nimbrel::test::error_of(started), c.error) << c.name;
        EXPECT_FALSE(std::filesystem::exists(c.wav)) << c.name;
    }
}

TEST(SystemAudio, ReadErrorEndsTheCaptureWithAFinalisedFile) {
    testing::TempDir dir;
    platform::fake::FakeAudioLoopback loopback;
    platform::LoopbackRead gone;
    gone.error = "Connection terminated";
    loopback.reads.push_back(gone);
    auto clock = std::make_shared<platform::fake::FakeClock>();
    auto started = start_system_audio_capture(loopback, clock, dir / "s.wav");
    ASSERT_TRUE(started);
    auto capture = std::move(*started);
    while (loopback.reads_done->load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto result = capture->stop();
    EXPECT_EQ(nimbrel::test::error_of(result), "read: Connection terminated");
    EXPECT_EQ(le32(testing::read_file(dir / "s.wav"), 4), 36U);
}

}  // namespace
}  // namespace nimbrel::capture
