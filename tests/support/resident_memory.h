#pragma once

#include <string>

#include "base/files.h"

namespace tavik::test {

/// This process's resident set in kiB, for a test that bounds its growth while a hostile peer runs.
inline size_t resident_kib() {
    const auto status = read_file("/proc/self/status").value_or("");
    const auto at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::stoul(status.substr(at + 6));
}

}  // namespace tavik::test
