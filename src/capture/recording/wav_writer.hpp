#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace nimbrel::capture {

// A 16-bit PCM WAV file written through an 8 KiB buffer. The header's two sizes stay 0 until
// finalize() fills them in (saturated at 0xFFFFFFFF beyond 4 GiB of samples).
class WavWriter {
public:
    // Creates (or truncates) the file and writes the 44-byte header; fails with the error text.
    static base::Result<std::unique_ptr<WavWriter>> create(const std::filesystem::path& path, std::uint32_t sample_rate,
                                                           std::uint16_t channels);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // The error text on failure (then data_bytes() is unchanged).
    base::Result<void> write_samples(std::span<const std::int16_t> samples);
    // Appends silence until the file holds target_seconds of audio.
    base::Result<void> pad_silence_to(double target_seconds);
    // Flushes, fills in the sizes, syncs the file to disk and closes it; the length in seconds.
    base::Result<double> finalize();

    std::uint64_t data_bytes() const { return data_bytes_; }
    // For tests of the saturation: pretends that many bytes were written.
    void set_data_bytes_for_test(std::uint64_t n) { data_bytes_ = n; }

private:
    WavWriter(std::FILE* f, std::uint32_t rate, std::uint16_t channels) : file_(f), rate_(rate), channels_(channels) {}
    base::Result<void> flush_buffer();

    std::FILE* file_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t data_bytes_ = 0;
    std::uint32_t rate_;
    std::uint16_t channels_;
};

// The 44-byte header for the given format and sample byte count.
std::vector<std::uint8_t> wav_header(std::uint32_t sample_rate, std::uint16_t channels, std::uint64_t data_bytes);

// A float sample as 16-bit: clamped to [-1, 1], scaled by 32767, truncated toward zero; NaN is 0.
std::int16_t float_to_pcm16(float f);

}  // namespace nimbrel::capture
