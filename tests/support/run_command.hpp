#pragma once
#include <cstdio>
#include <string>

namespace nimbrel::test {

// Runs a shell command and gives its standard output; a failed command adds "<exit N>".
inline std::string run_command(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    const int status = pclose(pipe);
    if (status != 0) out += "\n<exit " + std::to_string(status) + ">";
    return out;
}

}  // namespace nimbrel::test
