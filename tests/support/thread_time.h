#pragma once

#include <ctime>

namespace tavik::test {

/// The processor time this thread has used, in milliseconds: what its own work cost, which no other program's turn
/// on the processor adds to.
inline double thread_milliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace tavik::test
