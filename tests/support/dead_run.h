#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/staging_folders.h"
#include "support/results.h"

namespace tavik::test {

/// The folder that a process made and noted for staging in `parent`, as a run that was killed leaves it: by a process
/// that is gone, with `files` files in the part it handed out, after it made the folders `made` on the way.
inline fs::path left_by_a_dead_run(const fs::path& parent, const StagingRecords& records, size_t files = 1,
                                   const std::vector<fs::path>& made = {}) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    const pid_t run = ::fork();
    if (run == 0) {
        ::close(ends[0]);
        std::vector<MadeFolder> steps;
        for (const auto& folder : made) {
            struct stat info {};
            if (::mkdir(folder.c_str(), 0700) != 0 || ::stat(folder.c_str(), &info) != 0) _exit(1);
            steps.push_back({folder.filename().string(), info.st_dev, info.st_ino});
        }
        const UniqueFd held(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        auto staging = StagingFolder::create_in(held, parent, ".tavik-extract", records, steps);
        if (!staging) _exit(1);
        for (size_t file = 0; file < files; ++file) {
            const auto name = fmt::format("{}.txt", file);
            const int written = ::openat(staging->folder().get(), name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (written < 0 || ::write(written, "plaintext", 9) != 9) _exit(1);
            ::close(written);
        }
        const auto noted = staging->path().parent_path();
        (void)!::write(ends[1], noted.c_str(), noted.native().size());
        // Ends as a kill would end it, before anything is removed.
        _exit(0);
    }
    ::close(ends[1]);
    const UniqueFd report(ends[0]);
    const auto noted = must(read_up_to(report, 4096));
    ::waitpid(run, nullptr, 0);
    EXPECT_FALSE(noted.empty());
    return noted;
}

}  // namespace tavik::test
