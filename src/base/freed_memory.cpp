#include "base/freed_memory.h"

#include <malloc.h>

namespace tavik {
namespace {

/// Free room at the top of a thread's heap beyond this goes back as soon as it is freed. Left to itself the allocator
/// raises the figure to twice the largest block it ever gave back, up to 64 MiB for each thread's heap, and a trim
/// never looks at that room.
constexpr int kept_on_top = 1 << 20;

}  // namespace

void give_back_freed_memory() {
    static const bool fixed = mallopt(M_TRIM_THRESHOLD, kept_on_top) == 1;
    (void)fixed;
    malloc_trim(0);
}

}  // namespace tavik
