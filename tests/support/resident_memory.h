#pragma once

#include <string>

#include "base/files.h"
#include "base/process.h"

namespace tavik::test {

/// This process's resident set in kiB, for a test that bounds its growth while a hostile peer runs.
inline size_t resident_kib() {
    return number_in_proc_table(read_file("/proc/self/status").value_or(""), "VmRSS").value_or(0);
}

}  // namespace tavik::test
