#pragma once

#include <gtest/gtest.h>

#include <signal.h>

#include <optional>

#include "base/process.h"
#include "folder_lock/mount/fuse_mount.h"
#include "folder_lock/mount/mount_points.h"
#include "folder_lock/test_volume.h"
#include "support/places.h"
#include "support/programs.h"

// A cipher volume mounted at a folder of the test's home, without the service around it.
namespace tavik::test {

/// FUSE may be missing where the tests run (no /dev/fuse, no setuid fusermount3): such a test is skipped, and
/// says why.
#define TAVIK_REQUIRE_FUSE()                                                              \
    do {                                                                                  \
        const auto fuse_check = ::tavik::folder_lock::mount::check_fuse();                \
        if (!fuse_check.available) GTEST_SKIP() << "FUSE 不可用: " << fuse_check.message; \
    } while (false)

class TestMount {
public:
    explicit TestMount(const fs::path& place, folder_lock::mount::AccessGate gate = {},
                       uint32_t deepest = folder_lock::mount::deepest_folder,
                       std::chrono::milliseconds save_every = folder_lock::mount::checkpoint_period)
        : cipher(place / "vault.tvkvault"), view(place / "vault"), deepest(deepest), save_every(save_every) {
        must(create_private_folders(cipher));
        must(create_folders(view));
        start(std::move(gate));
    }
    ~TestMount() {
        if (mount) (void)mount->unmount();
    }

    void start(folder_lock::mount::AccessGate gate = {}) {
        auto volume = must(folder_lock::mount::VolumeFs::open(volume_test_key(), cipher, deepest, save_every));
        mount = must(folder_lock::mount::FuseMount::start(view, std::move(volume), std::move(gate), "tavik-fs-test"));
        // As the program mounts a folder whose policy is off, which is what these tests see.
        mount->set_caching(true);
    }
    void stop() {
        must(mount->unmount());
        mount.reset();
    }

    fs::path cipher;
    fs::path view;
    uint32_t deepest;
    std::chrono::milliseconds save_every;
    std::unique_ptr<folder_lock::mount::FuseMount> mount;
};

/// A volume served by the mount worker, a program of its own that a test can kill as a crash would.
class MountWorker {
public:
    MountWorker(fs::path cipher, fs::path view) : cipher_(std::move(cipher)), view_(std::move(view)) { start(); }
    ~MountWorker() { stop(); }

    void start() {
        child_.emplace(must(ChildProcess::start(
            {.program = program_path("mount_worker").native(), .args = {cipher_.native(), view_.native()}},
            {.in = Stdio::Pipe, .out = Stdio::Pipe, .err = Stdio::Inherit})));
        const auto line = must(child_->output().read_line(30s));
        if (line != "mounted") throw std::runtime_error("the mount worker did not mount");
    }
    pid_t pid() const { return child_->pid(); }
    /// Only the program, as a crash ends it: its mount stays behind, dead.
    void crash() {
        ::kill(child_->pid(), SIGKILL);
        child_->wait(30s);
        child_.reset();
    }
    void stop() {
        if (!child_) return;
        child_->close_input();
        child_->wait(60s);
        child_.reset();
    }

private:
    fs::path cipher_;
    fs::path view_;
    std::optional<ChildProcess> child_;
};

/// Why this machine gives no user and mount namespace of its own (where any user may mount, and which holds a copy
/// of every mount there was as it was made); none when it gives one.
inline std::optional<std::string> unshare_refusal() {
    const auto probe = run_process({.program = "unshare", .args = {"-Urm", "true"}}, {.timeout = 60s});
    if (probe && probe->status.success()) return std::nullopt;
    return probe ? probe->err : probe.error().text;
}

/// Runs a shell line in a folder; its output, or the test fails with what it printed.
inline std::string shell_in(const fs::path& folder, const std::string& line) {
    const auto output = run_process({.program = "/bin/sh", .args = {"-c", line}, .cwd = folder}, {.timeout = 300s});
    if (!output || !output->status.success()) {
        ADD_FAILURE() << line << ": " << (output ? output->err + output->out : output.error().text);
        return {};
    }
    return output->out;
}

}  // namespace tavik::test
