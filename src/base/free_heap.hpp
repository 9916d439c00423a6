#pragma once

namespace nimbrel::base {

// Hands the heap's free pages back to the system. The allocator keeps what a large picture
// freed (in every thread's arena) for later allocations; after a capture ends nothing needs it
// soon, and the process would otherwise stay tens of MiB larger. Takes a few milliseconds.
// True when some memory went back.
bool give_back_free_heap();

// From now on the heap keeps no freed memory out of reach of give_back_free_heap: every
// allocation of a megabyte or more (a picture, its PNG, a page's backing store) gets pages of its
// own that go back to the system when it is freed, and all threads share one heap. The allocator
// otherwise raises that limit after the first such block is freed, and gives busy threads heaps
// of their own whose free memory it never hands back; after a few captures the process was tens
// of MiB larger. Called once at start, before any thread.
void keep_freed_memory_returnable();

}  // namespace nimbrel::base
