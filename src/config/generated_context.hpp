#pragma once
#include <string>

namespace nimbrel::config {

class EmbeddedAssetTable;

// The static configuration the framework is built from. Later sections (windows, security
// policy, asset table, permissions) join it as they are built.
struct GeneratedContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_description;
    std::string internal_package_name;
    std::string authors;
    // The embedded pages; start-up puts the executable's table in (null: no pages).
    const EmbeddedAssetTable* assets = nullptr;
};

GeneratedContext generated_context();

}  // namespace nimbrel::config
