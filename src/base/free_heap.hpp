#pragma once

namespace nimbrel::base {

// Hands the heap's free pages back to the system. The allocator keeps what a large picture
// freed (in every thread's arena) for later allocations; after a capture ends nothing needs it
// soon, and the process would otherwise stay tens of MiB larger. Takes a few milliseconds.
void give_back_free_heap();

}  // namespace nimbrel::base
