// A mounted folder beside gocryptfs on the same disk: a large file written and read in sequence, and many small
// files created in one folder.

#include "bench.h"
#include "folder_lock/mount/fuse_mount.h"
#include "folder_lock/mount/mount_points.h"
#include "support/results.h"

namespace tavik::bench {
namespace {

/// Unmounts however the measure ends: a run that fails would otherwise leave gocryptfs mounted where nobody removes it.
struct UnmountedAtEnd {
    fs::path point;
    ~UnmountedAtEnd() { std::ignore = std::system(fmt::format("fusermount3 -u {}", quoted(point)).c_str()); }
};

struct Timings {
    double write = 0;
    double read = 0;
    double small_files = 0;
};

/// Each step ends durable or read whole: the write with its fsync, the small files with one sync of the folder's
/// file system after the last.
Timings time_on(const fs::path& view, const fs::path& payload, int small_files, int round) {
    Timings timings;
    const auto large = view / fmt::format("large-{}", round);
    const auto many = view / fmt::format("many-{}", round);
    timings.write = seconds_of(
        [&] { shell(fmt::format("dd if={} of={} bs=1M conv=fsync status=none", quoted(payload), quoted(large))); });
    timings.read = seconds_of([&] { shell(fmt::format("dd if={} of=/dev/null bs=1M status=none", quoted(large))); });
    fs::remove(large);
    fs::create_directories(many);
    timings.small_files = seconds_of([&] {
        shell(
            fmt::format("python3 -c \"import os\nblock = os.urandom(2048)\nfor n in range({}):\n"
                        "    with open('{}/f%05d' % n, 'wb') as f: f.write(block)\nos.sync()\"",
                        small_files, many.native()));
    });
    return timings;
}

}  // namespace

std::vector<Figure> measure_mounts(const Sizes& sizes) {
    if (const auto check = folder_lock::mount::check_fuse(); !check.available) {
        return {{.what = "mounts: skipped", .note = check.message, .verdict = true}};
    }
    const TempHome home;
    const auto payload = random_file(home, sizes.mount_large_bytes);

    fs::create_directories(home / "gocryptfs.cipher");
    fs::create_directories(home / "gocryptfs");
    shell(fmt::format("gocryptfs -q -init -scryptn 10 -extpass 'echo bench' {} >/dev/null",
                      quoted(home / "gocryptfs.cipher")));
    shell(fmt::format("gocryptfs -q -extpass 'echo bench' {} {}", quoted(home / "gocryptfs.cipher"),
                      quoted(home / "gocryptfs")));
    const UnmountedAtEnd unmount{home / "gocryptfs"};

    fs::create_directories(home / "volume.tvkvault");
    fs::create_directories(home / "volume");
    auto volume = test::must(folder_lock::mount::VolumeFs::open(Secret::random(32), home / "volume.tvkvault"));
    auto mount = test::must(folder_lock::mount::FuseMount::start(home / "volume", std::move(volume), {}, "tavik-fs-b"));
    // Round by round, in turn first, so that whatever else the machine does weighs on both alike.
    Rounds write, read, small_files;
    for (int round = 0; round < sizes.rounds; ++round) {
        Timings ours, theirs;
        const auto on_ours = [&] { ours = time_on(home / "volume", payload, sizes.mount_small_files, round); };
        const auto on_theirs = [&] { theirs = time_on(home / "gocryptfs", payload, sizes.mount_small_files, round); };
        in_turn(round, on_ours, on_theirs);
        const auto mib = static_cast<double>(sizes.mount_large_bytes >> 20);
        write.tavik.push_back(mib / ours.write);
        write.yardstick.push_back(mib / theirs.write);
        read.tavik.push_back(mib / ours.read);
        read.yardstick.push_back(mib / theirs.read);
        small_files.tavik.push_back(ours.small_files);
        small_files.yardstick.push_back(theirs.small_files);
    }
    test::must(mount->unmount());

    const auto note = fmt::format("medians of {} rounds, and the median of the rounds' ratios", sizes.rounds);
    std::vector<Figure> figures{
        {.what =
             fmt::format("mounts: write a {} MiB file in sequence, against gocryptfs", sizes.mount_large_bytes >> 20),
         .unit = "MiB/s",
         .goal = 1,
         .higher_is_better = true,
         .note = note},
        {.what = "mounts: read it back in sequence, against gocryptfs",
         .unit = "MiB/s",
         .goal = 1,
         .higher_is_better = true,
         .note = note},
        {.what =
             fmt::format("mounts: create {} files of 2 KiB in one folder, against gocryptfs", sizes.mount_small_files),
         .unit = "s",
         .goal = 2,
         .note = note},
    };
    write.into(figures[0]);
    read.into(figures[1]);
    small_files.into(figures[2]);
    return figures;
}

}  // namespace tavik::bench
