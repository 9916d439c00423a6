#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::platform {

// The local paths of a text/uri-list: every file:// URI whose host is empty, "localhost" or this
// machine's host name, percent-decoded. Comment lines and other URIs are left out.
std::vector<std::string> local_paths_from_uri_list(std::string_view list, std::string_view host_name);

// A text/uri-list of file:// URIs for the paths, each line ending in CR LF.
std::string uri_list_from_paths(const std::vector<std::string>& paths);

}  // namespace nimbrel::platform
