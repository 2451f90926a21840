#pragma once

#include <fmt/ranges.h>

#include <fstream>

#include "base/process.h"
#include "support/places.h"
#include "support/results.h"

// A disk of a test's own: an ext4 file system in a loop file, for crash images (the file copied under a frozen
// program) and for a disk that fills. Needs root, for the loop device and the mounts.
namespace tavik::test {

inline void run_or_throw(const std::string& program, std::vector<std::string> args) {
    const auto line = fmt::format("{} {}", program, fmt::join(args, " "));
    const auto ran = run_process({.program = program, .args = std::move(args)}, {.timeout = 120s});
    if (!ran) throw std::runtime_error(fmt::format("{}: {}", line, ran.error().text));
    if (!ran->status.success()) throw std::runtime_error(fmt::format("{}: {}{}", line, ran->err, ran->out));
}

/// An ext4 file system of its own, in a loop file, mounted at `place` while this lives.
class LoopDisk {
public:
    LoopDisk(const fs::path& image, fs::path place) : place_(std::move(place)) {
        must(create_folders(place_));
        run_or_throw("mount", {"-o", "loop", image.native(), place_.native()});
        mounted_ = true;
    }
    ~LoopDisk() {
        if (mounted_) (void)run_process({.program = "umount", .args = {"-l", place_.native()}}, {.timeout = 60s});
    }
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;

    void unmount() {
        run_or_throw("umount", {place_.native()});
        mounted_ = false;
    }

    static void make(const fs::path& image, uint64_t bytes) {
        { std::ofstream file(image, std::ios::binary); }
        fs::resize_file(image, bytes);
        // Its tables written at once: no background thread of the kernel's writes them while the copy is taken.
        run_or_throw("mkfs.ext4", {"-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", image.native()});
    }

private:
    fs::path place_;
    bool mounted_ = false;
};

}  // namespace tavik::test
