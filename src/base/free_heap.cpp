#include "base/free_heap.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace nimbrel::base {

void give_back_free_heap() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace nimbrel::base
