#include "capture/recording/wav_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace nimbrel::capture {
namespace {

constexpr std::size_t kBufferBytes = 8192;

void put16(std::vector<std::uint8_t>& v, std::size_t at, std::uint16_t x) {
    v[at] = static_cast<std::uint8_t>(x & 0xFF);
    v[at + 1] = static_cast<std::uint8_t>(x >> 8);
}

void put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(x >> (8 * i));
}

std::uint32_t data_size_field(std::uint64_t data_bytes) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(data_bytes, 0xFFFFFFFFULL));
}

std::uint32_t riff_size_field(std::uint64_t data_bytes) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{data_size_field(data_bytes)} + 36, 0xFFFFFFFFULL));
}

std::string errno_text() { return std::strerror(errno); }

}  // namespace

std::vector<std::uint8_t> wav_header(std::uint32_t rate, std::uint16_t channels, std::uint64_t data_bytes) {
    std::vector<std::uint8_t> h(44, 0);
    std::memcpy(h.data(), "RIFF", 4);
    put32(h, 4, data_bytes == 0 ? 0 : riff_size_field(data_bytes));
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put32(h, 16, 16);
    put16(h, 20, 1);
    put16(h, 22, channels);
    put32(h, 24, rate);
    put32(h, 28, rate * channels * 2U);
    put16(h, 32, static_cast<std::uint16_t>(channels * 2));
    put16(h, 34, 16);
    std::memcpy(h.data() + 36, "data", 4);
    put32(h, 40, data_size_field(data_bytes));
    return h;
}

std::int16_t float_to_pcm16(float f) {
    if (std::isnan(f)) return 0;
    double v = std::clamp(static_cast<double>(f), -1.0, 1.0) * 32767.0;
    v = std::clamp(v, -32768.0, 32767.0);
    return static_cast<std::int16_t>(std::trunc(v));
}

base::Result<std::unique_ptr<WavWriter>> WavWriter::create(const std::filesystem::path& path, std::uint32_t rate,
                                                           std::uint16_t channels) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return base::failure(errno_text());
    auto header = wav_header(rate, channels, 0);
    // The header reaches the file at once: until finalisation it is what a reader finds.
    if (std::fwrite(header.data(), 1, header.size(), f) != header.size() || std::fflush(f) != 0) {
        std::string error = errno_text();
        std::fclose(f);
        return base::failure(std::move(error));
    }
    return std::unique_ptr<WavWriter>(new WavWriter(f, rate, channels));
}

WavWriter::~WavWriter() {
    if (file_ != nullptr) std::fclose(file_);
}

base::Result<void> WavWriter::flush_buffer() {
    if (file_ == nullptr) return base::failure("file already closed");
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
        return base::failure(errno_text());
    }
    buffer_.clear();
    return {};
}

base::Result<void> WavWriter::write_samples(std::span<const std::int16_t> samples) {
    const auto before = buffer_.size();
    for (auto s : samples) {
        if (buffer_.size() >= kBufferBytes) {
            if (auto flushed = flush_buffer(); !flushed) {
                buffer_.resize(std::min(buffer_.size(), before));
                return flushed;
            }
        }
        auto u = static_cast<std::uint16_t>(s);
        buffer_.push_back(static_cast<std::uint8_t>(u & 0xFF));
        buffer_.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    data_bytes_ += 2ULL * samples.size();
    return {};
}

base::Result<void> WavWriter::pad_silence_to(double target_seconds) {
    if (channels_ == 0 || rate_ == 0 || !(target_seconds > 0)) return {};
    const std::uint64_t frames_written = data_bytes_ / (channels_ * 2ULL);
    const double target = target_seconds * rate_;
    const std::uint64_t target_frames =
        target >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())
            ? std::numeric_limits<std::uint64_t>::max()
            : static_cast<std::uint64_t>(target);
    if (frames_written >= target_frames) return {};
    std::uint64_t missing = channels_ * (target_frames - frames_written);
    const std::vector<std::int16_t> second(static_cast<std::size_t>(rate_) * channels_, 0);
    while (missing > 0) {
        auto n = static_cast<std::size_t>(std::min<std::uint64_t>(missing, second.size()));
        if (auto written = write_samples(std::span(second.data(), n)); !written) return written;
        missing -= n;
    }
    return {};
}

base::Result<double> WavWriter::finalize() {
    double seconds = 0;
    if (channels_ != 0 && rate_ != 0) {
        seconds = static_cast<double>(data_bytes_ / (channels_ * 2ULL)) / rate_;
    }
    if (auto flushed = flush_buffer(); !flushed) return base::failure(flushed.error());
    auto header = wav_header(rate_, channels_, data_bytes_);
    // Both sizes are written even when no sample came, so the file is a valid empty WAV.
    std::vector<std::uint8_t> riff(header.begin() + 4, header.begin() + 8);
    put32(riff, 0, riff_size_field(data_bytes_));
    bool ok = std::fseek(file_, 4, SEEK_SET) == 0 && std::fwrite(riff.data(), 1, 4, file_) == 4 &&
              std::fseek(file_, 40, SEEK_SET) == 0 && std::fwrite(header.data() + 40, 1, 4, file_) == 4 &&
              std::fflush(file_) == 0 && ::fsync(fileno(file_)) == 0;
    std::string error;
    if (!ok) error = errno_text();
    if (std::fclose(file_) != 0 && error.empty()) error = errno_text();
    file_ = nullptr;
    if (!error.empty()) return base::failure(std::move(error));
    return seconds;
}

}  // namespace nimbrel::capture
