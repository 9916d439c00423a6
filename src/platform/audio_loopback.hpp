#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace nimbrel::platform {

// The sample layout a loopback stream delivers: interleaved frames of `channels` samples.
struct LoopbackFormat {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    std::uint16_t bits_per_sample = 0;
    bool is_float = false;
};

// What one read gives: the bytes of whole frames (possibly none when nothing was ready), or an
// error text.
struct LoopbackRead {
    std::vector<std::uint8_t> bytes;
    bool silent = false;  // the block is known to be silence; `bytes` may then be left empty
    std::uint32_t frames = 0;
    std::string error;
};

// An open capture of what the default playback device plays.
class LoopbackStream {
public:
    virtual ~LoopbackStream() = default;
    virtual LoopbackFormat format() const = 0;
    // Blocks for at most about one period (10 ms of audio).
    virtual LoopbackRead read() = 0;
};

class AudioLoopback {
public:
    virtual ~AudioLoopback() = default;
    // The reason when no sound server or monitor can be opened.
    virtual base::Result<std::unique_ptr<LoopbackStream>> open() = 0;
};

}  // namespace nimbrel::platform
