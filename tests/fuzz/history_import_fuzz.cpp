// Feeds arbitrary bytes to the reader of history import files and turns every item it accepts
// into a clip as the import does; the file may come from anywhere.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "clipboard/clipboard_reader.hpp"
#include "clipboard/history_import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nimbrel::clipboard;
    std::vector<ClipExportDto> items;
    try {
        items = parse_export_document(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const ImportError& e) {
        // A rejection always says where.
        if (std::string_view(e.what()).find(" at ") == std::string_view::npos) __builtin_trap();
        return 0;
    }
    for (const auto& item : items) {
        ImportSkip skip = ImportSkip::None;
        auto clip = import_clip_item(item, &skip);
        if (clip.has_value() != (skip == ImportSkip::None)) __builtin_trap();
        if (clip && clip->text_content && clip->text_content->size() > kMaxTextBytes) __builtin_trap();
        if (clip && clip->content_hash.rfind("import_", 0) != 0) __builtin_trap();
    }
    return 0;
}
