#include "capture/recording/audio_devices.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "capture/recording/recording_log.hpp"
#include "framework/log.hpp"

namespace nimbrel::capture {
namespace {

std::string text_field(const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_monitor(const nlohmann::json& source, const std::string& name) {
    // pactl names the sink a monitor belongs to in "monitor_source" (PipeWire's pactl in
    // "monitor_of_sink"); "n/a" or empty on a real capture source.
    for (const char* key : {"monitor_source", "monitor_of_sink"}) {
        auto v = text_field(source, key);
        if (!v.empty() && v != "n/a") return true;
    }
    constexpr std::string_view suffix = ".monitor";
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

nlohmann::ordered_json audio_device_json(const AudioDevice& d) {
    nlohmann::ordered_json j;
    j["id"] = d.id;
    j["name"] = d.name;
    return j;
}

std::vector<AudioDevice> parse_pulse_sources(const std::string& pactl_json) {
    std::vector<AudioDevice> devices;
    auto doc = nlohmann::json::parse(pactl_json, nullptr, false);
    if (!doc.is_array()) return devices;
    for (const auto& source : doc) {
        if (!source.is_object()) continue;
        auto name = text_field(source, "name");
        if (name.empty() || is_monitor(source, name)) continue;
        auto description = text_field(source, "description");
        devices.push_back({name, description.empty() ? name : description});
    }
    return devices;
}

std::vector<AudioDevice> list_audio_devices(platform::Processes& processes) {
    auto out = processes.run("pactl", {"--format=json", "list", "sources"});
    if (!out || out->exit_code != 0) {
        framework::log::warn(kRecordingLog, "[Recording] audio device listing (pactl) failed to run");
        return {};
    }
    auto devices = parse_pulse_sources(out->out);
    framework::log::info(kRecordingLog, fmt::format("[Recording] {} audio input device(s) found", devices.size()));
    return devices;
}

}  // namespace nimbrel::capture
