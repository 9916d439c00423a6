#include "app/crash/signal_safe_text.hpp"

#include <unistd.h>

#include <cerrno>

namespace nimbrel::app::sigsafe {
namespace {

// Length of the valid UTF-8 sequence at data[i], or 0 when the bytes there are not one.
std::size_t utf8_sequence(const char* data, std::size_t size, std::size_t i) noexcept {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
    unsigned char c = b(i);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        cp = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        cp = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        cp = c & 0x07u;
    } else {
        return 0;
    }
    if (i + n > size) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3Fu);
    }
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return n;
}

void put_digits(char* out, std::size_t& pos, std::uint64_t value, int width) noexcept {
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int k = n; k < width; ++k) out[pos++] = '0';
    while (n > 0) out[pos++] = tmp[--n];
}

}  // namespace

std::size_t length(const char* text) noexcept {
    std::size_t n = 0;
    if (text == nullptr) return 0;
    while (text[n] != '\0') ++n;
    return n;
}

void Out::put(const char* data, std::size_t size) noexcept {
    for (std::size_t i = 0; i < size; ++i) put_char(data[i]);
}

void Out::put_char(char c) noexcept {
    if (used_ == capacity_) flush();
    if (used_ < capacity_) buffer_[used_++] = c;
}

void Out::decimal(std::uint64_t value) noexcept {
    char tmp[24];
    std::size_t pos = 0;
    put_digits(tmp, pos, value, 1);
    put(tmp, pos);
}

void Out::signed_decimal(std::int64_t value) noexcept {
    if (value < 0) {
        put_char('-');
        decimal(static_cast<std::uint64_t>(-(value + 1)) + 1);
    } else {
        decimal(static_cast<std::uint64_t>(value));
    }
}

void Out::hex_upper(std::uint64_t value, int digits) noexcept {
    static const char kHex[] = "0123456789ABCDEF";
    char tmp[16];
    int n = 0;
    do {
        tmp[n++] = kHex[value & 0xF];
        value >>= 4;
    } while (value != 0);
    for (int k = n; k < digits; ++k) put_char('0');
    while (n > 0) put_char(tmp[--n]);
}

void Out::json_string(const char* data, std::size_t size) noexcept {
    static const char kHex[] = "0123456789abcdef";
    put_char('"');
    std::size_t i = 0;
    while (i < size) {
        auto c = static_cast<unsigned char>(data[i]);
        if (c >= 0x80) {
            std::size_t n = utf8_sequence(data, size, i);
            if (n == 0) {
                put("\xEF\xBF\xBD", 3);
                i += 1;
            } else {
                put(data + i, n);
                i += n;
            }
            continue;
        }
        switch (c) {
            case '"': put("\\\"", 2); break;
            case '\\': put("\\\\", 2); break;
            case '\b': put("\\b", 2); break;
            case '\f': put("\\f", 2); break;
            case '\n': put("\\n", 2); break;
            case '\r': put("\\r", 2); break;
            case '\t': put("\\t", 2); break;
            default:
                if (c < 0x20) {
                    put("\\u00", 4);
                    put_char(kHex[c >> 4]);
                    put_char(kHex[c & 0xF]);
                } else {
                    put_char(static_cast<char>(c));
                }
        }
        ++i;
    }
    put_char('"');
}

bool Out::flush() noexcept {
    if (used_ > 0) {
        if (sink_ == nullptr || !sink_(context_, buffer_, used_)) ok_ = false;
        used_ = 0;
    }
    return ok_;
}

bool fd_sink(void* fd_pointer, const char* data, std::size_t size) noexcept {
    int fd = *static_cast<int*>(fd_pointer);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

UtcTime utc_time(std::int64_t seconds, std::uint32_t nanos) noexcept {
    // Days and seconds of the day, then the civil date of the day count (proleptic Gregorian).
    std::int64_t days = seconds / 86400;
    std::int64_t rem = seconds % 86400;
    if (rem < 0) {
        rem += 86400;
        days -= 1;
    }
    std::int64_t z = days + 719468;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    auto doe = static_cast<std::uint64_t>(z - era * 146097);
    std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::uint64_t mp = (5 * doy + 2) / 153;
    auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    if (m <= 2) ++y;
    UtcTime t{};
    t.year = y;
    t.month = m;
    t.day = d;
    t.hour = static_cast<unsigned>(rem / 3600);
    t.minute = static_cast<unsigned>(rem % 3600 / 60);
    t.second = static_cast<unsigned>(rem % 60);
    t.nanos = nanos;
    return t;
}

std::size_t format_record_timestamp(std::int64_t seconds, std::uint32_t nanos, char* out) noexcept {
    UtcTime t = utc_time(seconds, nanos);
    std::size_t pos = 0;
    put_digits(out, pos, static_cast<std::uint64_t>(t.year < 0 ? 0 : t.year), 4);
    out[pos++] = '-';
    put_digits(out, pos, t.month, 2);
    out[pos++] = '-';
    put_digits(out, pos, t.day, 2);
    out[pos++] = 'T';
    put_digits(out, pos, t.hour, 2);
    out[pos++] = ':';
    put_digits(out, pos, t.minute, 2);
    out[pos++] = ':';
    put_digits(out, pos, t.second, 2);
    if (nanos != 0) {
        out[pos++] = '.';
        if (nanos % 1'000'000 == 0) {
            put_digits(out, pos, nanos / 1'000'000, 3);
        } else if (nanos % 1000 == 0) {
            put_digits(out, pos, nanos / 1000, 6);
        } else {
            put_digits(out, pos, nanos, 9);
        }
    }
    const char* offset = "+00:00";
    for (int i = 0; i < 6; ++i) out[pos++] = offset[i];
    return pos;
}

std::size_t format_crash_file_name(std::int64_t seconds, std::uint32_t nanos, std::uint64_t sequence,
                                   char* out) noexcept {
    UtcTime t = utc_time(seconds, nanos);
    std::size_t pos = 0;
    const char* prefix = "crash-";
    for (int i = 0; i < 6; ++i) out[pos++] = prefix[i];
    put_digits(out, pos, static_cast<std::uint64_t>(t.year < 0 ? 0 : t.year), 4);
    put_digits(out, pos, t.month, 2);
    put_digits(out, pos, t.day, 2);
    out[pos++] = '-';
    put_digits(out, pos, t.hour, 2);
    put_digits(out, pos, t.minute, 2);
    put_digits(out, pos, t.second, 2);
    out[pos++] = '.';
    put_digits(out, pos, nanos, 9);
    out[pos++] = '-';
    put_digits(out, pos, sequence, 6);
    const char* suffix = ".json";
    for (int i = 0; i < 5; ++i) out[pos++] = suffix[i];
    return pos;
}

}  // namespace nimbrel::app::sigsafe
