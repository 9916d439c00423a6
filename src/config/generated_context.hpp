#pragma once
#include <string>

namespace nimbrel::config {

// The static configuration the framework is built from. Later sections (windows, security
// policy, asset table, permissions) join it as they are built.
struct GeneratedContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_description;
    std::string internal_package_name;
    std::string authors;
};

GeneratedContext generated_context();

}  // namespace nimbrel::config
