#include "asset_table_builder.hpp"

#include <brotli/encode.h>
#include <gumbo.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <numeric>
#include <optional>
#include <sstream>

namespace nimbrel::asset_tool {
namespace fs = std::filesystem;
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_page(std::string_view key) { return ends_with(key, ".html"); }
bool is_script(std::string_view key) { return ends_with(key, ".js") || ends_with(key, ".mjs"); }

// The browser reads a page after turning CR LF and lone CR into LF, so an inline script's hash
// must be taken over that text.
std::string html_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

struct GumboOutputDeleter {
    void operator()(GumboOutput* o) const { gumbo_destroy_output(&kGumboDefaultOptions, o); }
};

struct RawTextElement {
    GumboTag tag;
    std::size_t start_tag_begin;
    std::size_t start_tag_end;  // one past the start tag's '>'
    std::size_t end_tag_begin;
    bool has_nonce;
};

void collect_raw_text_elements(const GumboNode* node, const char* base, std::vector<RawTextElement>& out) {
    if (node->type == GUMBO_NODE_DOCUMENT) {
        const GumboVector& children = node->v.document.children;
        for (unsigned i = 0; i < children.length; ++i) {
            collect_raw_text_elements(static_cast<const GumboNode*>(children.data[i]), base, out);
        }
        return;
    }
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return;
    const GumboElement& e = node->v.element;
    if ((e.tag == GUMBO_TAG_SCRIPT || e.tag == GUMBO_TAG_STYLE) && e.tag_namespace == GUMBO_NAMESPACE_HTML) {
        if (e.original_tag.length == 0 || e.original_end_tag.length == 0 || e.original_end_tag.data == nullptr) {
            throw BuildError(std::string("unclosed <") + gumbo_normalized_tagname(e.tag) + "> element");
        }
        const auto begin = static_cast<std::size_t>(e.original_tag.data - base);
        out.push_back(RawTextElement{e.tag, begin, begin + e.original_tag.length,
                                     static_cast<std::size_t>(e.original_end_tag.data - base),
                                     gumbo_get_attribute(&e.attributes, "nonce") != nullptr});
    }
    for (unsigned i = 0; i < e.children.length; ++i) {
        collect_raw_text_elements(static_cast<const GumboNode*>(e.children.data[i]), base, out);
    }
}

std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

std::string brotli_compress(const std::string& content, int quality, bool text) {
    std::string out(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                               content.size(), reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw BuildError("Brotli compression failed");
    }
    out.resize(size);
    return out;
}

// A C++ string literal of the bytes. Printable characters stay; the rest become three-digit
// octal escapes, which can never swallow the character after them.
void append_literal(std::string& out, std::string_view bytes) {
    constexpr std::size_t kLine = 160;
    out += '"';
    std::size_t column = 0;
    for (unsigned char c : bytes) {
        if (column >= kLine) {
            out += "\"\n    \"";
            column = 0;
        }
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += static_cast<char>(c);
            column += 1;
        } else {
            char esc[5] = {'\\', static_cast<char>('0' + ((c >> 6) & 7)), static_cast<char>('0' + ((c >> 3) & 7)),
                           static_cast<char>('0' + (c & 7)), '\0'};
            out += esc;
            column += 4;
        }
    }
    out += '"';
}

std::string literal(std::string_view bytes) {
    std::string s;
    append_literal(s, bytes);
    return s;
}

}  // namespace

std::vector<SourceFile> read_front_end_folder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw BuildError("not a folder: " + folder.string());
    std::vector<SourceFile> files;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::follow_directory_symlink, ec), end;
         it != end; it.increment(ec)) {
        if (ec) throw BuildError("cannot read " + folder.string() + ": " + ec.message());
        if (!it->is_regular_file(ec)) continue;
        std::string rel = fs::relative(it->path(), folder, ec).generic_string();
        if (ec) throw BuildError("cannot name " + it->path().string() + ": " + ec.message());
        std::ifstream in(it->path(), std::ios::binary);
        if (!in) throw BuildError("cannot read " + it->path().string());
        std::ostringstream bytes;
        // An empty file leaves nothing to copy, which the stream reports as a failure.
        if (!(bytes << in.rdbuf()) && it->file_size(ec) != 0) throw BuildError("cannot read " + it->path().string());
        files.push_back(SourceFile{"/" + rel, bytes.str()});
    }
    if (ec) throw BuildError("cannot read " + folder.string() + ": " + ec.message());
    std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
    return files;
}

PreparedPage prepare_page(std::string_view html) {
    std::unique_ptr<GumboOutput, GumboOutputDeleter> parsed(
        gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()));
    if (!parsed) throw BuildError("the page cannot be parsed");
    std::vector<RawTextElement> elements;
    collect_raw_text_elements(parsed->document, html.data(), elements);
    std::sort(elements.begin(), elements.end(),
              [](const RawTextElement& a, const RawTextElement& b) { return a.start_tag_begin < b.start_tag_begin; });

    PreparedPage page;
    page.html.reserve(html.size() + 64);
    const std::string attribute = " nonce=\"" + std::string(config::kNoncePlaceholder) + "\"";
    std::size_t copied = 0;
    for (const auto& e : elements) {
        const std::string_view text = html.substr(e.start_tag_end, e.end_tag_begin - e.start_tag_end);
        if (e.tag == GUMBO_TAG_SCRIPT) {
            if (!text.empty()) page.inline_scripts.push_back(html_newlines(text));
            continue;
        }
        // An inline style gets the placeholder in its start tag, before the closing '>' (or "/>").
        if (e.has_nonce) throw BuildError("an inline <style> element names its own nonce");
        std::size_t insert_at = e.start_tag_end - 1;
        if (insert_at > e.start_tag_begin && html[insert_at - 1] == '/') --insert_at;
        page.html.append(html.substr(copied, insert_at - copied));
        page.html += attribute;
        copied = insert_at;
        ++page.placeholders;
    }
    page.html.append(html.substr(copied));
    return page;
}

std::string crlf_to_lf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

std::string sha256_source(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    if (EVP_Digest(text.data(), text.size(), digest, nullptr, EVP_sha256(), nullptr) != 1) {
        throw BuildError("SHA-256 failed");
    }
    unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::size_t displacement_count(std::size_t keys) { return (keys + 4) / 5; }

bool find_displacements(std::uint64_t hash_key, const std::vector<std::string>& keys,
                        std::vector<config::Displacement>& displacements, std::vector<std::size_t>& slot_of_key) {
    const std::size_t n = keys.size();
    const std::size_t buckets = displacement_count(n);
    displacements.assign(buckets, config::Displacement{});
    slot_of_key.assign(n, 0);
    if (n == 0) return true;
    if (n > UINT32_MAX) return false;

    std::vector<config::KeyHashes> hashes(n);
    std::vector<std::vector<std::size_t>> members(buckets);
    for (std::size_t i = 0; i < n; ++i) {
        hashes[i] = config::key_hashes(hash_key, keys[i]);
        members[hashes[i].g % buckets].push_back(i);
    }
    std::vector<std::size_t> order(buckets);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });

    // Biggest buckets first: each gets the first displacement pair that puts all its keys into
    // free, distinct slots.
    std::vector<bool> taken(n, false);
    std::vector<std::uint32_t> trial;
    for (std::size_t b : order) {
        const auto& keys_in = members[b];
        if (keys_in.empty()) continue;
        bool placed = false;
        for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
            for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                trial.clear();
                bool ok = true;
                for (std::size_t k : keys_in) {
                    const std::uint32_t s = config::slot_for(hashes[k], config::Displacement{d1, d2}, n);
                    if (taken[s] || std::find(trial.begin(), trial.end(), s) != trial.end()) {
                        ok = false;
                        break;
                    }
                    trial.push_back(s);
                }
                if (!ok) continue;
                for (std::size_t j = 0; j < keys_in.size(); ++j) {
                    taken[trial[j]] = true;
                    slot_of_key[keys_in[j]] = trial[j];
                }
                displacements[b] = config::Displacement{d1, d2};
                placed = true;
            }
        }
        if (!placed) return false;
    }
    return true;
}

BuiltTable build_table(const std::vector<SourceFile>& files, const BuildOptions& options) {
    std::vector<std::string> keys;
    for (const auto& f : files) {
        if (f.key.empty() || f.key[0] != '/') throw BuildError("a key must begin with '/': " + f.key);
        keys.push_back(f.key);
    }
    {
        auto sorted = keys;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) throw BuildError("duplicate key");
    }

    // Contents as served, per-page hash sources and the global script hashes (in key order).
    std::vector<std::string> contents(files.size());
    std::vector<std::string> page_keys;
    std::vector<std::vector<std::string>> page_sources;
    std::vector<std::pair<std::string, std::string>> script_hashes;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& f = files[i];
        if (is_page(f.key)) {
            PreparedPage page;
            try {
                page = prepare_page(f.bytes);
            } catch (const BuildError& e) {
                throw BuildError(f.key + ": " + e.what());
            }
            contents[i] = std::move(page.html);
            page_keys.push_back(f.key);
            std::vector<std::string> sources;
            for (const auto& script : page.inline_scripts) sources.push_back(sha256_source(script));
            page_sources.push_back(std::move(sources));
        } else {
            contents[i] = f.bytes;
        }
        if (is_script(f.key)) script_hashes.emplace_back(f.key, sha256_source(crlf_to_lf(f.bytes)));
    }
    std::sort(script_hashes.begin(), script_hashes.end());

    // One hash key for both maps.
    BuiltTable table;
    std::vector<std::size_t> slot_of_key;
    std::vector<std::size_t> page_slot_of_key;
    std::uint64_t state = options.seed;
    bool found = false;
    for (int attempt = 0; attempt < 100000 && !found; ++attempt) {
        table.hash_key = splitmix64(state);
        found = find_displacements(table.hash_key, keys, table.displacements, slot_of_key) &&
                find_displacements(table.hash_key, page_keys, table.page_displacements, page_slot_of_key);
    }
    if (!found) throw BuildError("no perfect hash found for the keys");

    // Compression is the slow part; files are independent.
    std::vector<std::future<std::string>> compressed;
    compressed.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const bool text = !ends_with(files[i].key, ".png") && !ends_with(files[i].key, ".jpg") &&
                          !ends_with(files[i].key, ".webp") && !ends_with(files[i].key, ".ico");
        compressed.push_back(std::async(std::launch::async, brotli_compress, std::cref(contents[i]),
                                        options.brotli_quality, text));
    }

    // Every compression must have finished before its content is moved.
    std::vector<std::string> streams;
    streams.reserve(files.size());
    for (auto& f : compressed) streams.push_back(f.get());
    table.slots.resize(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        table.slots[slot_of_key[i]] = StoredAsset{files[i].key, std::move(contents[i]), std::move(streams[i])};
    }
    table.page_slots.resize(page_keys.size());
    for (std::size_t i = 0; i < page_keys.size(); ++i) {
        table.page_slots[page_slot_of_key[i]] = StoredPageHashes{page_keys[i], std::move(page_sources[i])};
    }
    for (auto& [key, source] : script_hashes) table.global_script_hashes.push_back(std::move(source));
    return table;
}

std::string emit_cpp_source(const BuiltTable& table) {
    std::string out;
    out += "// Generated at build time by asset_table_generator from the built pages. Do not edit.\n";
    out += "#include \"config/embedded_asset_table.hpp\"\n\n";
    out += "namespace nimbrel::config {\nnamespace {\n\n";

    for (std::size_t i = 0; i < table.slots.size(); ++i) {
        out += "// " + table.slots[i].key + "\n";
        out += "const unsigned char kValue" + std::to_string(i) + "[] =\n    ";
        append_literal(out, table.slots[i].compressed);
        out += ";\n\n";
    }

    auto displacement_array = [&](const char* name, const std::vector<config::Displacement>& d) {
        if (d.empty()) return;
        out += std::string("constexpr Displacement ") + name + "[] = {\n";
        for (const auto& p : d) out += "    {" + std::to_string(p.d1) + "u, " + std::to_string(p.d2) + "u},\n";
        out += "};\n\n";
    };
    displacement_array("kDisplacements", table.displacements);
    displacement_array("kPageDisplacements", table.page_displacements);

    if (!table.slots.empty()) {
        out += "constexpr AssetEntry kEntries[] = {\n";
        for (std::size_t i = 0; i < table.slots.size(); ++i) {
            out += "    {" + literal(table.slots[i].key) + ", {kValue" + std::to_string(i) + ", " +
                   std::to_string(table.slots[i].compressed.size()) + "}},\n";
        }
        out += "};\n\n";
    }
    if (!table.global_script_hashes.empty()) {
        out += "constexpr std::string_view kGlobalScriptHashes[] = {\n";
        for (const auto& h : table.global_script_hashes) out += "    " + literal(h) + ",\n";
        out += "};\n\n";
    }
    for (std::size_t i = 0; i < table.page_slots.size(); ++i) {
        if (table.page_slots[i].sources.empty()) continue;
        out += "constexpr std::string_view kPageSources" + std::to_string(i) + "[] = {\n";
        for (const auto& h : table.page_slots[i].sources) out += "    " + literal(h) + ",\n";
        out += "};\n";
    }
    if (!table.page_slots.empty()) {
        out += "\nconstexpr PageHashEntry kPageEntries[] = {\n";
        for (std::size_t i = 0; i < table.page_slots.size(); ++i) {
            out += "    {" + literal(table.page_slots[i].key) + ", ";
            out += table.page_slots[i].sources.empty() ? std::string("{}")
                                                        : "kPageSources" + std::to_string(i);
            out += "},\n";
        }
        out += "};\n";
    }

    auto span_or_empty = [](bool present, const char* name, const char* type) {
        return present ? std::string("std::span<const ") + type + ">(" + name + ")"
                       : std::string("std::span<const ") + type + ">()";
    };
    out += "\n}  // namespace\n\n";
    out += "const EmbeddedAssetTable& embedded_asset_table() {\n";
    out += "    static const EmbeddedAssetTable table(\n";
    out += "        " + std::to_string(table.hash_key) + "ull,\n";
    out += "        " + span_or_empty(!table.displacements.empty(), "kDisplacements", "Displacement") + ",\n";
    out += "        " + span_or_empty(!table.slots.empty(), "kEntries", "AssetEntry") + ",\n";
    out += "        " +
           span_or_empty(!table.global_script_hashes.empty(), "kGlobalScriptHashes", "std::string_view") + ",\n";
    out += "        " + span_or_empty(!table.page_displacements.empty(), "kPageDisplacements", "Displacement") +
           ",\n";
    out += "        " + span_or_empty(!table.page_slots.empty(), "kPageEntries", "PageHashEntry") + ");\n";
    out += "    return table;\n}\n\n}  // namespace nimbrel::config\n";
    return out;
}

}  // namespace nimbrel::asset_tool
