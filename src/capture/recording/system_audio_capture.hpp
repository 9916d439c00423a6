#pragma once
#include <atomic>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "platform/audio_loopback.hpp"
#include "platform/clock.hpp"

namespace nimbrel::capture {

// The capture's result: the WAV's length in seconds, or the error text.
using SystemAudioResult = base::Result<double>;

// A running capture of what the computer plays into a WAV file, on the thread "sysaudio-pulse".
// Dropping a handle that was not stopped stops it and discards the result.
class SystemAudioCapture {
public:
    SystemAudioCapture(std::shared_ptr<std::atomic<bool>> running, std::thread thread,
                       std::shared_ptr<SystemAudioResult> result)
        : running_(std::move(running)), thread_(std::move(thread)), result_(std::move(result)) {}
    ~SystemAudioCapture();
    SystemAudioCapture(const SystemAudioCapture&) = delete;
    SystemAudioCapture& operator=(const SystemAudioCapture&) = delete;

    // Asks the thread to finish, joins it and returns its result; "capture already stopped" the
    // second time.
    SystemAudioResult stop();

private:
    std::shared_ptr<std::atomic<bool>> running_;
    std::thread thread_;
    std::shared_ptr<SystemAudioResult> result_;
};

// Opens the loopback and starts the thread; returns once the WAV header is written or the set-up
// failed (the error text then, e.g. "no sound server: Connection refused"). Blocking.
base::Result<std::unique_ptr<SystemAudioCapture>> start_system_audio_capture(
    platform::AudioLoopback& loopback, std::shared_ptr<const platform::Clock> clock,
    const std::filesystem::path& wav_path);

// One block of the loopback's samples as 16-bit output samples: the first min(channels, 2)
// samples of each frame; float samples converted; a silent block gives zeros.
std::vector<std::int16_t> convert_block(const platform::LoopbackFormat& format, const platform::LoopbackRead& block);

}  // namespace nimbrel::capture
