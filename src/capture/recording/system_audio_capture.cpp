#include "capture/recording/system_audio_capture.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <future>

#include "capture/recording/wav_writer.hpp"
#include "framework/named_thread.hpp"

namespace nimbrel::capture {

std::vector<std::int16_t> convert_block(const platform::LoopbackFormat& f, const platform::LoopbackRead& block) {
    const std::uint16_t out_channels = std::min<std::uint16_t>(f.channels, 2);
    std::vector<std::int16_t> out;
    if (block.silent) {
        out.assign(static_cast<std::size_t>(block.frames) * out_channels, 0);
        return out;
    }
    const std::size_t sample_bytes = f.is_float ? 4 : 2;
    const std::size_t frame_bytes = sample_bytes * f.channels;
    if (frame_bytes == 0) return out;
    const std::size_t frames = block.bytes.size() / frame_bytes;
    out.reserve(frames * out_channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const std::uint8_t* frame = block.bytes.data() + i * frame_bytes;
        for (std::size_t c = 0; c < out_channels; ++c) {
            if (f.is_float) {
                float v = 0;
                std::memcpy(&v, frame + c * 4, 4);
                out.push_back(float_to_pcm16(v));
            } else {
                std::int16_t v = 0;
                std::memcpy(&v, frame + c * 2, 2);
                out.push_back(v);
            }
        }
    }
    return out;
}

namespace {

void capture_loop(std::unique_ptr<platform::LoopbackStream> stream, std::unique_ptr<WavWriter> wav,
                  std::shared_ptr<const platform::Clock> clock, std::shared_ptr<std::atomic<bool>> running,
                  std::shared_ptr<SystemAudioResult> result) {
    const auto format = stream->format();
    const auto start = clock->steady_now();
    auto elapsed = [&] { return std::chrono::duration<double>(clock->steady_now() - start).count(); };
    std::uint32_t idle_ms = 0;
    std::string loop_error;
    while (running->load()) {
        auto block = stream->read();
        if (!block.error.empty()) {
            loop_error = "read: " + block.error;
            break;
        }
        if (!block.bytes.empty() || (block.silent && block.frames > 0)) {
            auto samples = convert_block(format, block);
            if (auto e = wav->write_samples(samples)) {
                loop_error = "wav write failed: " + *e;
                break;
            }
            idle_ms = 0;
            continue;
        }
        // Nothing ready: keep the file in step with the clock with silence.
        idle_ms = idle_ms > 0xFFFFFFFFU - 10 ? 0xFFFFFFFFU : idle_ms + 10;
        if (idle_ms >= 250) {
            if (auto e = wav->pad_silence_to(elapsed() - 0.1)) {
                loop_error = "wav write failed: " + *e;
                break;
            }
        }
        clock->sleep_for(std::chrono::milliseconds(10));
    }
    stream.reset();
    if (loop_error.empty()) {
        if (auto e = wav->pad_silence_to(elapsed())) {
            result->error = "wav finalize: " + *e;
            (void)wav->finalize();
            return;
        }
        auto done = wav->finalize();
        if (!done.error.empty()) {
            result->error = "wav finalize: " + done.error;
        } else {
            result->seconds = done.seconds;
        }
        return;
    }
    (void)wav->finalize();
    result->error = loop_error;
}

}  // namespace

SystemAudioCapture::~SystemAudioCapture() {
    if (thread_.joinable()) {
        running_->store(false);
        thread_.join();
    }
}

SystemAudioResult SystemAudioCapture::stop() {
    running_->store(false);
    if (!thread_.joinable()) return {0, "capture already stopped"};
    thread_.join();
    return *result_;
}

std::unique_ptr<SystemAudioCapture> start_system_audio_capture(platform::AudioLoopback& loopback,
                                                               std::shared_ptr<const platform::Clock> clock,
                                                               const std::filesystem::path& wav_path,
                                                               std::string& error) {
    // The stream is opened and the header written here, so the caller has its answer before the
    // thread exists; the thread only reads and writes.
    std::string open_error;
    auto stream = loopback.open(open_error);
    if (!stream) {
        error = "no sound server: " + open_error;
        return nullptr;
    }
    const auto f = stream->format();
    const bool supported = f.channels >= 1 && ((f.is_float && f.bits_per_sample == 32) ||
                                               (!f.is_float && f.bits_per_sample == 16));
    if (!supported) {
        error = fmt::format("unsupported mix format ({} bit, float {}, {} ch)", f.bits_per_sample, f.is_float,
                            f.channels);
        return nullptr;
    }
    std::string wav_error;
    auto wav = WavWriter::create(wav_path, f.sample_rate, std::min<std::uint16_t>(f.channels, 2), wav_error);
    if (!wav) {
        error = "wav create failed: " + wav_error;
        return nullptr;
    }
    auto running = std::make_shared<std::atomic<bool>>(true);
    auto result = std::make_shared<SystemAudioResult>();
    std::thread thread;
    try {
        // std::function wants a copyable body: the stream and the writer travel in shared holders.
        auto held_stream = std::make_shared<std::unique_ptr<platform::LoopbackStream>>(std::move(stream));
        auto held_wav = std::make_shared<std::unique_ptr<WavWriter>>(std::move(wav));
        thread = framework::start_thread("sysaudio-pulse", [held_stream, held_wav, clock, running, result] {
            capture_loop(std::move(*held_stream), std::move(*held_wav), clock, running, result);
        });
    } catch (const std::exception& e) {
        error = std::string("capture thread spawn failed: ") + e.what();
        return nullptr;
    }
    return std::make_unique<SystemAudioCapture>(running, std::move(thread), result);
}

}  // namespace nimbrel::capture
