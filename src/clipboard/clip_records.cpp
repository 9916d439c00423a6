#include "clipboard/clip_records.hpp"

#include <nlohmann/json.hpp>

#include "clipboard/content_hash.hpp"

namespace nimbrel::clipboard {

std::string_view content_type_name(ContentType type) {
    switch (type) {
        case ContentType::Text: return "text";
        case ContentType::Html: return "html";
        case ContentType::Image: return "image";
        case ContentType::FilePath: return "file_path";
    }
    return "text";
}

ContentType parse_content_type(std::string_view name) {
    if (name == "file_path") return ContentType::FilePath;
    if (name == "image") return ContentType::Image;
    if (name == "html") return ContentType::Html;
    return ContentType::Text;
}

ContentType ClipContent::type() const {
    struct Visitor {
        ContentType operator()(const Text&) const { return ContentType::Text; }
        ContentType operator()(const Html&) const { return ContentType::Html; }
        ContentType operator()(const Image&) const { return ContentType::Image; }
        ContentType operator()(const FilePath&) const { return ContentType::FilePath; }
    };
    return std::visit(Visitor{}, payload);
}

NewClip new_clip_record(ClipContent content, std::optional<std::string> source_app) {
    auto hash = content_hash(content);
    return new_clip_record(std::move(content), std::move(source_app), std::move(hash));
}

NewClip new_clip_record(ClipContent content, std::optional<std::string> source_app, std::string hash) {
    NewClip clip;
    clip.content_type = content.type();
    clip.content_hash = std::move(hash);
    clip.source_app = std::move(source_app);
    clip.representations = std::move(content.representations);
    if (auto* t = std::get_if<ClipContent::Text>(&content.payload)) {
        clip.text_content = std::move(t->text);
    } else if (auto* h = std::get_if<ClipContent::Html>(&content.payload)) {
        clip.text_content = std::move(h->plain);
    } else if (auto* i = std::get_if<ClipContent::Image>(&content.payload)) {
        clip.image_data = std::move(i->png);
    } else if (auto* f = std::get_if<ClipContent::FilePath>(&content.payload)) {
        clip.text_content = std::move(f->paths);
    }
    return clip;
}

namespace {

bool blank(std::string_view line) {
    return line.find_first_not_of(" \t\r\v\f") == std::string_view::npos;
}

std::int64_t count_files(std::string_view text) {
    std::int64_t n = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        if (!blank(line)) ++n;
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return n;
}

// The longest start of the text within `bytes` that does not split a UTF-8 character.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t cut = bytes;
    // Step back over continuation bytes (10xxxxxx) to the start of the character that was split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

}  // namespace

void set_summary_text(ClipSummary& summary, std::string_view text) {
    const bool files = summary.content_type == ContentType::FilePath;
    summary.file_count = files ? std::optional<std::int64_t>(count_files(text)) : std::nullopt;
    summary.text_truncated = text.size() > kSummaryTextBytes;
    if (!summary.text_truncated) {
        summary.text_content = std::string(text);
        return;
    }
    auto preview = utf8_prefix(text, kSummaryTextBytes);
    if (files) {
        // Whole lines only: half a path would show as a wrong file name.
        const auto last_line_end = text.substr(0, kSummaryTextBytes + 1).rfind('\n');
        if (last_line_end != std::string_view::npos) preview = text.substr(0, last_line_end);
    }
    summary.text_content = std::string(preview);
}

ClipSummary clip_summary_from_record(const ClipRecord& record) {
    ClipSummary s;
    s.id = record.id;
    s.content_type = record.content_type;
    s.has_image = record.image_data.has_value();
    s.source_app = record.source_app;
    s.created_at = record.created_at;
    s.last_used_at = record.last_used_at;
    s.use_count = record.use_count;
    s.is_pinned = record.is_pinned;
    if (record.text_content) set_summary_text(s, *record.text_content);
    return s;
}

namespace {
using Json = nlohmann::ordered_json;

Json summary_json(const ClipSummary& s) {
    Json j = Json::object();
    j["id"] = s.id;
    j["content_type"] = std::string(content_type_name(s.content_type));
    j["text_content"] = s.text_content ? Json(*s.text_content) : Json(nullptr);
    j["has_image"] = s.has_image;
    j["source_app"] = s.source_app ? Json(*s.source_app) : Json(nullptr);
    j["created_at"] = s.created_at;
    j["last_used_at"] = s.last_used_at;
    j["use_count"] = s.use_count;
    j["is_pinned"] = s.is_pinned;
    j["text_truncated"] = s.text_truncated;
    j["file_count"] = s.file_count ? Json(*s.file_count) : Json(nullptr);
    return j;
}
}  // namespace

nlohmann::ordered_json to_ordered_json(const ClipSummary& summary) {
    return summary_json(summary);
}

nlohmann::ordered_json to_ordered_json(const std::vector<ClipSummary>& summaries) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& s : summaries) out.push_back(to_ordered_json(s));
    return out;
}

}  // namespace nimbrel::clipboard
