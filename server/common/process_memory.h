#pragma once

namespace vellora::server {

// Sets the allocator up for a server that sends answers of many megabytes from several
// threads at once. Called once, before any thread starts.
void tuneAllocator();

// Hands memory that large requests and answers used back to the system: the allocator
// keeps freed blocks for reuse, and a burst of them would stay resident long after.
void releaseFreedMemory();

} // namespace vellora::server
