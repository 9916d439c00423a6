#pragma once
#include "platform/audio_loopback.hpp"

namespace nimbrel::platform::linux_backend {

// What the default sink plays, read from its monitor source through libpulse-simple (PulseAudio,
// or PipeWire's Pulse server): 16-bit samples, 2 channels, 48 kHz.
class PulseAudioLoopback final : public AudioLoopback {
public:
    base::Result<std::unique_ptr<LoopbackStream>> open() override;
};

}  // namespace nimbrel::platform::linux_backend
