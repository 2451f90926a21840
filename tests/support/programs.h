#pragma once

#include "base/process.h"
#include "support/places.h"
#include "support/results.h"

// Independent tools that tests compare Tavik with.
namespace tavik::test {

/// What the program prints; any failure ends the test.
inline std::string output_of(std::string program, std::vector<std::string> args) {
    const auto output = run_process({.program = program, .args = std::move(args)}, {.timeout = 60s});
    if (!output || !output->status.success()) {
        throw std::runtime_error(fmt::format("{}: {}", program, output ? output->err : output.error().text));
    }
    return output->out;
}

/// Runs a script of the repository with Debian's own Python, which alone sees Debian's modules.
inline std::string python_output(const fs::path& script, std::vector<std::string> args) {
    args.insert(args.begin(), source_path(script));
    return output_of("/usr/bin/python3", std::move(args));
}

}  // namespace tavik::test
