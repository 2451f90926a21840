#pragma once

#include "base/clock.h"

namespace tavik::test {

/// How many times longer than the optimised build this one may take to answer: the sanitizer presets set it, and
/// each limit on waiting for our own code is stretched by it, as ctest's time-outs are. A time that a test checks as
/// a figure (a time-out of the program's own, a goal) is never stretched.
int slowness();

/// A limit on waiting for an answer of our own code, in this build.
inline Duration patient(Duration limit) {
    return limit * slowness();
}

}  // namespace tavik::test
