#include "config/generated_context.hpp"

#include "base/identity.hpp"

namespace nimbrel::config {

GeneratedContext generated_context() {
    return GeneratedContext{base::kProductName, base::kVersion, base::kIdentifier, base::kPackageDescription, base::kInternalPackageName, base::kAuthors};
}

}  // namespace nimbrel::config
