#pragma once
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace nimbrel::clipboard {

// The kind of a clip, stored in clips.content_type by name.
enum class ContentType { Text = 0, Html = 1, Image = 2, FilePath = 3 };

// "text", "html", "image" or "file_path".
std::string_view content_type_name(ContentType type);
// Exactly "file_path", "image" or "html" give those kinds; any other text (empty too) is text.
ContentType parse_content_type(std::string_view name);

// One raw clipboard format kept with a clip: its format name and bytes.
struct ClipRepresentation {
    std::string name;
    std::vector<std::uint8_t> data;
};

// What one clipboard change yielded.
struct ClipContent {
    struct Text {
        std::string text;
    };
    struct Html {
        std::string html;
        std::string plain;
    };
    struct Image {
        std::vector<std::uint8_t> png;
    };
    // The paths as one text, one path per line.
    struct FilePath {
        std::string paths;
    };
    std::variant<Text, Html, Image, FilePath> payload;
    std::vector<ClipRepresentation> representations;

    ContentType type() const;
};

// A clip ready to insert.
struct NewClip {
    ContentType content_type = ContentType::Text;
    std::optional<std::string> text_content;
    std::optional<std::vector<std::uint8_t>> image_data;
    std::string content_hash;
    std::optional<std::string> source_app;
    std::vector<ClipRepresentation> representations;
};

// One row of clips as the store reads it (the synchronisation columns are not part of it).
struct ClipRecord {
    std::int64_t id = 0;
    ContentType content_type = ContentType::Text;
    std::optional<std::string> text_content;
    std::optional<std::vector<std::uint8_t>> image_data;
    std::string content_hash;
    std::optional<std::string> source_app;
    std::string created_at;
    std::string last_used_at;
    std::int64_t use_count = 0;
    bool is_pinned = false;
};

// The list item pages receive and the payload of "clipboard-changed". Its text is a bounded
// preview: a card shows a few lines of it, and a list of clips of many megabytes each would stall
// every page (they share one web process). Commands that need a clip's whole text (paste, copy,
// search) read it from the database.
struct ClipSummary {
    std::int64_t id = 0;
    ContentType content_type = ContentType::Text;
    std::optional<std::string> text_content;
    bool has_image = false;
    std::optional<std::string> source_app;
    std::string created_at;
    std::string last_used_at;
    std::int64_t use_count = 0;
    bool is_pinned = false;
    // text_content is the start of a longer text.
    bool text_truncated = false;
    // A file list: how many files its whole text names (its lines that are not blank).
    std::optional<std::int64_t> file_count;

    bool operator==(const ClipSummary&) const = default;
};

// The most bytes of a clip's text a summary carries. A file list is cut after its last whole line
// within the bound, other text at the last whole UTF-8 character.
inline constexpr std::size_t kSummaryTextBytes = 4096;

// Sets the summary's text_content, text_truncated and (for a file list) file_count from a clip's
// whole text; content_type must be set first.
void set_summary_text(ClipSummary& summary, std::string_view text);

// Takes ownership of the content: the hash of the content, the text (an HTML clip keeps its plain
// text; the HTML itself survives among the representations) or the picture, and the formats.
NewClip new_clip_record(ClipContent content, std::optional<std::string> source_app);
// The same with the content's hash already at hand (content_hash(content)), so that a capture's
// payload, a picture of many megabytes at worst, is hashed once.
NewClip new_clip_record(ClipContent content, std::optional<std::string> source_app, std::string hash);

ClipSummary clip_summary_from_record(const ClipRecord& record);

// The summary with its keys in the documented order (command answers and events keep it);
// dump() of it is the compact form.
nlohmann::ordered_json to_ordered_json(const ClipSummary& summary);
nlohmann::ordered_json to_ordered_json(const std::vector<ClipSummary>& summaries);

}  // namespace nimbrel::clipboard
