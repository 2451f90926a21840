#pragma once

#include <gtest/gtest.h>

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
    explicit TestMount(const fs::path& place, folder_lock::mount::AccessGate gate = {})
        : cipher(place / "vault.tvkvault"), view(place / "vault") {
        must(create_private_folders(cipher));
        must(create_folders(view));
        start(std::move(gate));
    }
    ~TestMount() {
        if (mount) (void)mount->unmount();
    }

    void start(folder_lock::mount::AccessGate gate = {}) {
        auto volume = must(folder_lock::mount::VolumeFs::open(volume_test_key(), cipher));
        mount = must(folder_lock::mount::FuseMount::start(view, std::move(volume), std::move(gate), "tavik-fs-test"));
    }
    void stop() {
        must(mount->unmount());
        mount.reset();
    }

    fs::path cipher;
    fs::path view;
    std::unique_ptr<folder_lock::mount::FuseMount> mount;
};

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
