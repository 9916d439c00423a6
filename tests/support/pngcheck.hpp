#pragma once
#include <stdio.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace nimbrel::test {

// pngcheck's verdict on a file: empty when it passes, its complaint otherwise.
inline std::string pngcheck_problem(const std::filesystem::path& file) {
    std::string cmd = "pngcheck -q '" + file.string() + "' 2>&1; echo \"rc=$?\"";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (auto n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    if (out == "rc=0\n") return "";
    return out.empty() ? std::string("pngcheck did not run") : out;
}

}  // namespace nimbrel::test
