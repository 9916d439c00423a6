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
            if (auto written = wav->write_samples(samples); !written) {
                loop_error = "wav write failed: " + written.error();
                break;
            }
            idle_ms = 0;
            continue;
        }
        // Nothing ready: keep the file in step with the clock with silence.
        idle_ms = idle_ms > 0xFFFFFFFFU - 10 ? 0xFFFFFFFFU : idle_ms + 10;
        if (idle_ms >= 250) {
            if (auto padded = wav->pad_silence_to(elapsed() - 0.1); !padded) {
                loop_error = "wav write failed: " + padded.error();
                break;
            }
        }
        clock->sleep_for(std::chrono::milliseconds(10));
    }
    stream.reset();
    if (loop_error.empty()) {
        if (auto padded = wav->pad_silence_to(elapsed()); !padded) {
            *result = base::failure("wav finalize: " + padded.error());
            (void)wav->finalize();
            return;
        }
        auto done = wav->finalize();
        if (!done) {
            *result = base::failure("wav finalize: " + done.error());
        } else {
            *result = *done;
        }
        return;
    }
    (void)wav->finalize();
    *result = base::failure(loop_error);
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
    if (!thread_.joinable()) return base::failure("capture already stopped");
    thread_.join();
    return *result_;
}

base::Result<std::unique_ptr<SystemAudioCapture>> start_system_audio_capture(
    platform::AudioLoopback& loopback, std::shared_ptr<const platform::Clock> clock,
    const std::filesystem::path& wav_path) {
    // The stream is opened and the header written here, so the caller has its answer before the
    // thread exists; the thread only reads and writes.
    auto opened = loopback.open();
    if (!opened) return base::failure("no sound server: " + opened.error());
    auto stream = std::move(*opened);
    const auto f = stream->format();
    const bool supported = f.channels >= 1 && ((f.is_float && f.bits_per_sample == 32) ||
                                               (!f.is_float && f.bits_per_sample == 16));
    if (!supported) {
        return base::failure(fmt::format("unsupported mix format ({} bit, float {}, {} ch)", f.bits_per_sample,
                                         f.is_float, f.channels));
    }
    auto created = WavWriter::create(wav_path, f.sample_rate, std::min<std::uint16_t>(f.channels, 2));
    if (!created) return base::failure("wav create failed: " + created.error());
    auto wav = std::move(*created);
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
        return base::failure(std::string("capture thread spawn failed: ") + e.what());
    }
    return std::make_unique<SystemAudioCapture>(running, std::move(thread), result);
}

}  // namespace nimbrel::capture
