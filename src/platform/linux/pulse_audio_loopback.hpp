#pragma once
#include "platform/audio_loopback.hpp"

namespace nimbrel::platform::linux_backend {

// What the default sink plays, read from its monitor source through libpulse-simple (PulseAudio,
// or PipeWire's Pulse server): 16-bit samples, 2 channels, 48 kHz.
class PulseAudioLoopback final : public AudioLoopback {
public:
    std::unique_ptr<LoopbackStream> open(std::string& error) override;
};

}  // namespace nimbrel::platform::linux_backend
