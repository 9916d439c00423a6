#include "config/generated_context.hpp"

#include "base/identity.hpp"

namespace nimbrel::config {

GeneratedContext generated_context() {
    return GeneratedContext{kProductName, kVersion, kIdentifier, kPackageDescription, kInternalPackageName, kAuthors};
}

}  // namespace nimbrel::config
