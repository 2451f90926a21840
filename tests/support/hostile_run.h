#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include "base/clock.h"

// How long a hostile peer is let run, and what this process holds meanwhile.
namespace tavik::test {

/// A second and a half every day; the long runs set TAVIK_HOSTILE_SECONDS.
inline Duration hostile_run_length() {
    const char* seconds = std::getenv("TAVIK_HOSTILE_SECONDS");
    return seconds ? Duration(std::chrono::seconds(std::atoi(seconds))) : Duration(1500ms);
}

/// The value of one "Vm…" line of /proc/self/status, in bytes.
inline uint64_t status_bytes(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

inline uint64_t resident_bytes() {
    return status_bytes("VmRSS");
}

/// The most this process held at once since it started, or since `reset_peak_resident`.
inline uint64_t peak_resident_bytes() {
    return status_bytes("VmHWM");
}

/// Lets the peak start again from what is held now.
inline void reset_peak_resident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace tavik::test
