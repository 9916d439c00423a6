// Turns the built pages (the front-end folder) into the C++ source of the embedded asset table.
// Usage: asset_table_generator --dist <folder> --out <file.cpp> [--quality <0-11>]
// The output is rewritten only when its content changes, so an unchanged page build does not
// recompile the table.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "asset_table_builder.hpp"

namespace {

int usage() {
    std::fputs("usage: asset_table_generator --dist <folder> --out <file.cpp> [--quality <0-11>]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    namespace tool = nimbrel::asset_tool;
    std::string dist;
    std::string out;
    tool::BuildOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        if (arg == "--dist") {
            dist = argv[++i];
        } else if (arg == "--out") {
            out = argv[++i];
        } else if (arg == "--quality") {
            try {
                options.brotli_quality = std::stoi(argv[++i]);
            } catch (const std::exception&) {
                return usage();
            }
            if (options.brotli_quality < 0 || options.brotli_quality > 11) return usage();
        } else {
            return usage();
        }
    }
    if (dist.empty() || out.empty()) return usage();

    try {
        const auto files = tool::read_front_end_folder(dist);
        if (files.empty()) throw tool::BuildError("the folder holds no files: " + dist);
        const auto table = tool::build_table(files, options);
        const std::string source = tool::emit_cpp_source(table);

        std::ifstream existing(out, std::ios::binary);
        std::ostringstream old;
        if (existing) old << existing.rdbuf();
        if (old.str() == source) return 0;
        const std::string tmp = out + ".tmp";
        {
            std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
            o << source;
            if (!o.flush()) throw tool::BuildError("cannot write " + tmp);
        }
        if (std::rename(tmp.c_str(), out.c_str()) != 0) throw tool::BuildError("cannot replace " + out);
        std::size_t stored = 0;
        std::size_t expanded = 0;
        for (const auto& s : table.slots) {
            stored += s.compressed.size();
            expanded += s.content.size();
        }
        std::printf("asset table: %zu files, %zu pages, %zu bytes stored for %zu bytes\n", table.slots.size(),
                    table.page_slots.size(), stored, expanded);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "asset_table_generator: %s\n", e.what());
        return 1;
    }
    return 0;
}
