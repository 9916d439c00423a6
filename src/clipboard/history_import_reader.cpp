#include "clipboard/history_import.hpp"

#include <array>
#include <fmt/format.h>
#include <iterator>
#include <limits>
#include <optional>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "base/png_codec.hpp"
#include "base/base64.hpp"
#include "clipboard/clipboard_reader.hpp"
#include "clipboard/content_hash.hpp"

// Reading an export document and turning its items into clips: no database here, so that the
// reader can be fuzzed on its own.
namespace nimbrel::clipboard {
namespace {

using Json = nlohmann::json;

// Lets the reader's callbacks know how far the lexer has read.
class TrackingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator(const char* p, const char** cursor) : p_(p), cursor_(cursor) {}
    reference operator*() const { return *p_; }
    TrackingIterator& operator++() {
        ++p_;
        *cursor_ = p_;
        return *this;
    }
    TrackingIterator operator++(int) {
        auto old = *this;
        ++*this;
        return old;
    }
    bool operator==(const TrackingIterator& o) const { return p_ == o.p_; }
    bool operator!=(const TrackingIterator& o) const { return p_ != o.p_; }

private:
    const char* p_;
    const char** cursor_;
};

enum Field : std::size_t { kId, kContentType, kText, kImage, kSource, kCreated, kLastUsed, kUseCount, kPinned, kFieldCount };

constexpr std::array<const char*, kFieldCount> kFieldNames = {
    "id", "content_type", "text_content", "image_data_b64", "source_app", "created_at", "last_used_at", "use_count",
    "is_pinned"};
constexpr std::array<bool, kFieldCount> kRequired = {true, true, false, false, false, true, true, true, true};

enum class Kind { Integer, String, OptionalString, Boolean };
constexpr std::array<Kind, kFieldCount> kKinds = {Kind::Integer, Kind::String,  Kind::OptionalString,
                                                  Kind::OptionalString, Kind::OptionalString, Kind::String,
                                                  Kind::String,  Kind::Integer, Kind::Boolean};

const char* expected_text(Kind k) {
    switch (k) {
        case Kind::Integer: return "a 64-bit integer";
        case Kind::String: return "a string";
        case Kind::OptionalString: return "a string or null";
        case Kind::Boolean: return "a boolean";
    }
    return "a value";
}

// A SAX reader that checks the document's shape as it streams: the top-level array, each item,
// each field's type, duplicate keys. Values of unknown keys are skipped.
class DocumentReader : public nlohmann::json_sax<Json> {
public:
    DocumentReader(std::string_view text, const char** cursor) : text_(text), cursor_(cursor) {}

    std::vector<ClipExportDto> items;
    std::string error;

    bool null() override { return scalar(ValueKind::Null); }
    bool boolean(bool v) override {
        bool_value_ = v;
        return scalar(ValueKind::Boolean);
    }
    bool number_integer(number_integer_t v) override {
        int_value_ = v;
        return scalar(ValueKind::Integer);
    }
    bool number_unsigned(number_unsigned_t v) override {
        if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
            return scalar(ValueKind::OutOfRange);
        }
        int_value_ = static_cast<std::int64_t>(v);
        return scalar(ValueKind::Integer);
    }
    bool number_float(number_float_t, const string_t&) override { return scalar(ValueKind::Float); }
    bool string(string_t& v) override {
        string_value_ = &v;
        return scalar(ValueKind::String);
    }
    bool binary(binary_t&) override { return fail("unexpected binary value"); }

    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        if (skip_depth_ > 0 || depth_ != 2) return true;
        if (!keys_.insert(k).second) {
            std::string name = field_index(k) < kFieldCount ? fmt::format("`{}`", k) : std::string("a key");
            return fail(fmt::format("item {}: {} is given twice", item_number(), name));
        }
        pending_ = field_index(k);  // kFieldCount: an unknown key, its value is skipped
        key_position_ = position();
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
        // The reader's own text quotes what it last read; keep only its description of the problem.
        std::string what = ex.what();
        auto start = what.find(": ");
        std::string reason = start == std::string::npos ? "syntax error" : what.substr(start + 2);
        if (auto cut = reason.find("; last read"); cut != std::string::npos) reason.erase(cut);
        error = fmt::format("{} {}", reason, where(position));
        return false;
    }

private:
    enum class ValueKind { Null, Boolean, Integer, OutOfRange, Float, String, Container };

    std::size_t item_number() const { return items.size() + 1; }

    static std::size_t field_index(std::string_view k) {
        for (std::size_t i = 0; i < kFieldCount; ++i) {
            if (k == kFieldNames[i]) return i;
        }
        return kFieldCount;
    }

    std::string where(std::size_t position) const {
        position = std::min(position, text_.size());
        std::size_t line = 1;
        std::size_t line_start = 0;
        for (std::size_t i = 0; i < position; ++i) {
            if (text_[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        return fmt::format("at line {} column {}", line, std::max<std::size_t>(position - line_start, 1));
    }

    std::size_t position() const { return static_cast<std::size_t>(*cursor_ - text_.data()); }

    // The position is where the reader stands: just after the token it last read (a number or a
    // literal may have taken one character more).
    bool fail(const std::string& text, std::optional<std::size_t> at = std::nullopt) {
        error = fmt::format("{} {}", text, where(at.value_or(position())));
        return false;
    }

    bool open(bool object) {
        if (skip_depth_ > 0) {
            ++skip_depth_;
            return true;
        }
        if (depth_ == 0) {
            if (object) return fail("expected an array of clips");
        } else if (depth_ == 1) {
            current_ = ClipExportDto{};
            present_ = {};
            keys_.clear();
            object_item_ = object;
            next_index_ = 0;
        } else if (depth_ == 2) {
            if (!object_item_ && next_index_ >= kFieldCount) {
                return fail(fmt::format("item {}: invalid length, expected {} values", item_number(),
                                        static_cast<std::size_t>(kFieldCount)));
            }
            // A container as a field value: wrong for a known field, skipped for an unknown key.
            std::size_t field = object_item_ ? pending_ : next_index_;
            if (field < kFieldCount) return type_error(field);
            skip_depth_ = 1;
            return true;
        }
        ++depth_;
        return true;
    }

    bool close() {
        if (skip_depth_ > 0) {
            --skip_depth_;
            if (skip_depth_ == 0 && object_item_) pending_ = kFieldCount;
            return true;
        }
        --depth_;
        if (depth_ == 1) return finish_item();
        return true;
    }

    bool finish_item() {
        if (!object_item_ && next_index_ != kFieldCount) {
            return fail(fmt::format("item {}: invalid length {}, expected {} values", item_number(), next_index_,
                                    static_cast<std::size_t>(kFieldCount)));
        }
        for (std::size_t i = 0; i < kFieldCount; ++i) {
            if (kRequired[i] && !present_[i]) {
                return fail(fmt::format("item {}: missing field `{}`", item_number(), kFieldNames[i]));
            }
        }
        items.push_back(std::move(current_));
        return true;
    }

    // In an object item the error points at the field's key.
    bool type_error(std::size_t field) {
        return fail(fmt::format("item {}: invalid type for `{}`, expected {}", item_number(), kFieldNames[field],
                                expected_text(kKinds[field])),
                    object_item_ ? std::optional<std::size_t>(key_position_) : std::nullopt);
    }

    bool scalar(ValueKind kind) {
        if (skip_depth_ > 0) return true;
        if (depth_ == 0) return fail("expected an array of clips");
        if (depth_ == 1) return fail(fmt::format("item {}: expected an object or an array", item_number()));
        std::size_t field = kFieldCount;
        if (object_item_) {
            field = pending_;
            pending_ = kFieldCount;
            if (field == kFieldCount) return true;  // an unknown key's value
        } else {
            if (next_index_ >= kFieldCount) {
                return fail(fmt::format("item {}: invalid length, expected {} values", item_number(),
                                        static_cast<std::size_t>(kFieldCount)));
            }
            field = next_index_++;
        }
        return store(field, kind);
    }

    bool store(std::size_t field, ValueKind kind) {
        const Kind want = kKinds[field];
        if (kind == ValueKind::OutOfRange && want == Kind::Integer) {
            return fail(fmt::format("item {}: `{}` is out of range for a 64-bit integer", item_number(),
                                    kFieldNames[field]),
                        object_item_ ? std::optional<std::size_t>(key_position_) : std::nullopt);
        }
        bool ok = (want == Kind::Integer && kind == ValueKind::Integer) ||
                  (want == Kind::String && kind == ValueKind::String) ||
                  (want == Kind::OptionalString && (kind == ValueKind::String || kind == ValueKind::Null)) ||
                  (want == Kind::Boolean && kind == ValueKind::Boolean);
        if (!ok) return type_error(field);
        present_[field] = true;
        auto text = [&]() -> std::optional<std::string> {
            if (kind == ValueKind::Null) return std::nullopt;
            return std::move(*string_value_);
        };
        switch (field) {
            case kId: current_.id = int_value_; break;
            case kContentType: current_.content_type = *text(); break;
            case kText: current_.text_content = text(); break;
            case kImage: current_.image_data_b64 = text(); break;
            case kSource: current_.source_app = text(); break;
            case kCreated: current_.created_at = *text(); break;
            case kLastUsed: current_.last_used_at = *text(); break;
            case kUseCount: current_.use_count = int_value_; break;
            case kPinned: current_.is_pinned = bool_value_; break;
            default: break;
        }
        return true;
    }

    std::string_view text_;
    const char** cursor_;
    int depth_ = 0;       // 1 inside the top-level array, 2 inside an item
    int skip_depth_ = 0;  // nesting inside a skipped value
    bool object_item_ = true;
    std::size_t pending_ = kFieldCount;
    std::size_t key_position_ = 0;
    std::size_t next_index_ = 0;
    std::array<bool, kFieldCount> present_{};
    std::unordered_set<std::string> keys_;
    ClipExportDto current_;
    std::int64_t int_value_ = 0;
    bool bool_value_ = false;
    string_t* string_value_ = nullptr;
};

}  // namespace

std::vector<ClipExportDto> parse_export_document(std::string_view text) {
    const char* cursor = text.data();
    DocumentReader reader(text, &cursor);
    bool ok = Json::sax_parse(TrackingIterator(text.data(), &cursor), TrackingIterator(text.data() + text.size(), &cursor),
                              &reader, nlohmann::json::input_format_t::json, true);
    if (!ok) throw ImportError(reader.error.empty() ? std::string("invalid document") : reader.error);
    return std::move(reader.items);
}

std::string import_hash(std::string_view content) { return "import_" + base::sha256_hex(content); }

std::optional<NewClip> import_clip_item(const ClipExportDto& item, ImportSkip* skip) {
    auto skipped = [&](ImportSkip why) -> std::optional<NewClip> {
        if (skip != nullptr) *skip = why;
        return std::nullopt;
    };
    if (skip != nullptr) *skip = ImportSkip::None;
    NewClip clip;
    clip.content_type = parse_content_type(item.content_type);
    clip.source_app = item.source_app;
    if (clip.content_type == ContentType::Image) {
        if (!item.image_data_b64) return skipped(ImportSkip::NoContent);
        // The Base64 text of a picture above the cap is not even decoded.
        if (item.image_data_b64->size() / 4 * 3 > kMaxImagePngBytes + 2) return skipped(ImportSkip::PictureTooLarge);
        std::vector<std::uint8_t> bytes;
        try {
            bytes = base::base64_decode(*item.image_data_b64);
        } catch (const base::Base64Error&) {
            return skipped(ImportSkip::NoContent);
        }
        if (bytes.empty()) return skipped(ImportSkip::NoContent);
        // The same checks a captured picture passes: a PNG, within the size and pixel caps. Other
        // bytes would be stored as a picture that nothing can show.
        auto header = base::read_png_header(bytes);
        if (!header || header->width == 0 || header->height == 0) return skipped(ImportSkip::NotPng);
        if (bytes.size() > kMaxImagePngBytes ||
            static_cast<std::uint64_t>(header->width) * header->height > base::kMaxImagePixels) {
            return skipped(ImportSkip::PictureTooLarge);
        }
        clip.content_hash = "import_" + base::sha256_hex(bytes);
        clip.image_data = std::move(bytes);
    } else {
        if (!item.text_content) return skipped(ImportSkip::NoContent);
        // A capture drops a text above the cap; an import does the same.
        if (item.text_content->size() > kMaxTextBytes) return skipped(ImportSkip::TextTooLarge);
        clip.content_hash = import_hash(*item.text_content);
        clip.text_content = item.text_content;
    }
    return clip;
}

}  // namespace nimbrel::clipboard
