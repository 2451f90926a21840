// Serves a cipher volume at a folder until its input ends, so that a test can kill it as a crash would and mount
// the volume again: `mount_worker CIPHER VIEW`. Prints "mounted" once the view is served.
#include <fmt/format.h>

#include <iostream>

#include "folder_lock/mount/fuse_mount.h"
#include "folder_lock/mount/mount_points.h"

namespace tavik {
namespace {

Status serve(const fs::path& cipher, const fs::path& view) {
    TRY(folder_lock::mount::clear_stale_mount(view, cipher));
    auto volume = TRY(folder_lock::mount::VolumeFs::open(Secret(std::string(32, 'v')), cipher));
    auto mount = TRY(folder_lock::mount::FuseMount::start(view, std::move(volume), {}, "tavik-fs-worker"));
    fmt::print("mounted\n");
    std::fflush(stdout);
    for (std::string line; std::getline(std::cin, line);) {
    }
    return mount->unmount();
}

}  // namespace
}  // namespace tavik

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (const auto served = tavik::serve(argv[1], argv[2]); !served) {
        fmt::print(stderr, "{}\n", served.error().message());
        return 1;
    }
    return 0;
}
