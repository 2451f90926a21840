#pragma once

namespace tavik {

/// Gives the system back what the allocator holds free, on every thread's heap: after work that built and freed a great
/// deal in small pieces (a large answer), which the allocator would otherwise keep for the thread that did it.
void give_back_freed_memory();

}  // namespace tavik
