#include "platform/linux/pulse_audio_loopback.hpp"

#include <pulse/error.h>
#include <pulse/simple.h>

namespace nimbrel::platform::linux_backend {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;
// 10 ms of audio per read, as the capture loop expects.
constexpr std::size_t kReadBytes = kRate / 100 * kChannels * 2;

class PulseStream final : public LoopbackStream {
public:
    explicit PulseStream(pa_simple* s) : s_(s) {}
    ~PulseStream() override { pa_simple_free(s_); }
    LoopbackFormat format() const override { return {kRate, kChannels, 16, false}; }
    LoopbackRead read() override {
        LoopbackRead r;
        r.bytes.resize(kReadBytes);
        int err = 0;
        if (pa_simple_read(s_, r.bytes.data(), r.bytes.size(), &err) < 0) {
            r.bytes.clear();
            r.error = pa_strerror(err);
            return r;
        }
        r.frames = static_cast<std::uint32_t>(kReadBytes / (kChannels * 2));
        return r;
    }

private:
    pa_simple* s_;
};

}  // namespace

base::Result<std::unique_ptr<LoopbackStream>> PulseAudioLoopback::open() {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = kRate;
    spec.channels = kChannels;
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(kReadBytes);
    int err = 0;
    pa_simple* s = pa_simple_new(nullptr, "Nimbrel", PA_STREAM_RECORD, "@DEFAULT_MONITOR@", "System audio", &spec,
                                 nullptr, &attr, &err);
    if (s == nullptr) return base::failure(pa_strerror(err));
    return std::make_unique<PulseStream>(s);
}

}  // namespace nimbrel::platform::linux_backend
