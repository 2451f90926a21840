#pragma once

#include <signal.h>
#include <sys/stat.h>

#include "base/process.h"
#include "support/eventually.h"
#include "support/results.h"

namespace tavik::test {

/// A folder served by bindfs at another path, which stops answering when asked, as a network share does when its
/// server goes, and answers again when resumed. Its end resumes it and takes the mount away.
class StoppingShare {
public:
    /// `options` go to bindfs before the folders, such as a rate of reading that makes every read slow.
    StoppingShare(const fs::path& source, fs::path mount_point, std::vector<std::string> options = {})
        : mount_point_(std::move(mount_point)),
          bare_(device_of(mount_point_)),
          bindfs_(must(ChildProcess::start({.program = "bindfs", .args = arguments(options, source, mount_point_)},
                                           {.in = Stdio::Null, .out = Stdio::Null, .err = Stdio::Inherit}))) {
        if (!eventually([&] { return device_of(mount_point_) != bare_; })) {
            throw std::runtime_error("bindfs never mounted");
        }
    }
    ~StoppingShare() {
        resume();
        (void)run_process({.program = "fusermount3", .args = {"-u", "--", mount_point_.native()}});
    }
    StoppingShare(const StoppingShare&) = delete;
    StoppingShare& operator=(const StoppingShare&) = delete;

    void stop() { ::kill(bindfs_.pid(), SIGSTOP); }
    void resume() { ::kill(bindfs_.pid(), SIGCONT); }

private:
    static std::vector<std::string> arguments(std::vector<std::string> options, const fs::path& source,
                                              const fs::path& mount_point) {
        options.insert(options.begin(), "-f");
        options.insert(options.end(), {source.native(), mount_point.native()});
        return options;
    }

    /// Another once a mount covers the path.
    static dev_t device_of(const fs::path& path) {
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0 ? status.st_dev : 0;
    }

    const fs::path mount_point_;
    const dev_t bare_;
    ChildProcess bindfs_;
};

}  // namespace tavik::test
