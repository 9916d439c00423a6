#pragma once
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "platform/processes.hpp"

namespace nimbrel::capture {

// One microphone of the recording controls: `id` is the PulseAudio source name ffmpeg's pulse
// input takes, `name` the source's description shown in the list.
struct AudioDevice {
    std::string id;
    std::string name;
    bool operator==(const AudioDevice&) const = default;
};

// {"id", "name"}
nlohmann::ordered_json audio_device_json(const AudioDevice& d);

// The capture sources of `pactl --format=json list sources` output, monitors of playback
// devices left out (those are system audio, not microphones). Malformed text gives none.
std::vector<AudioDevice> parse_pulse_sources(const std::string& pactl_json);

// Asks the sound server (PulseAudio, or PipeWire's Pulse server) through pactl. Blocking; empty
// with a warning when pactl cannot run or answers nothing usable.
std::vector<AudioDevice> list_audio_devices(platform::Processes& processes);

}  // namespace nimbrel::capture
