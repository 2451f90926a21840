// A mounted folder beside gocryptfs on the same disk: a large file written and read in sequence, many small files
// created in one folder, and what programs do with a real source tree, with the process rules off (against gocryptfs)
// and on (against gocryptfs -sharedstorage, which also keeps nothing of names and attributes in the kernel).

#include <array>

#include "bench.h"
#include "folder_lock/mount/fuse_mount.h"
#include "folder_lock/mount/mount_points.h"
#include "folder_lock/mount/volume_guard.h"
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

/// The steps over a tree, in the order they run.
constexpr const char* tree_steps[] = {
    "untar", "find", "grep -r", "git add and commit", "git status", "git status again", "rm -rf"};
constexpr size_t tree_step_count = std::size(tree_steps);
using TreeTimings = std::array<double, tree_step_count>;

/// A commit that starts no packing behind it, which would run on into the steps after.
constexpr std::string_view quiet_git =
    "git -c gc.auto=0 -c maintenance.auto=false -c user.name=bench -c user.email=bench@localhost";

/// The tree untarred, looked through, committed to git and removed; and a git checkout of it cloned in beside,
/// untimed, for the two `git status`, the first with nothing of it kept by the kernel yet.
TreeTimings time_tree_on(const fs::path& view, const fs::path& tar, const fs::path& repository) {
    TreeTimings timings{};
    const auto tree = quoted(view / "tree");
    fs::create_directories(view / "tree");
    timings[0] = seconds_of([&] { shell(fmt::format("tar -xf {} -C {}", quoted(tar), tree)); });
    timings[1] = seconds_of([&] { shell(fmt::format("find {} >/dev/null", tree)); });
    timings[2] = seconds_of([&] { shell(fmt::format("grep -r -c define {} >/dev/null || true", tree)); });
    timings[3] = seconds_of(
        [&] { shell(fmt::format("cd {} && git init -q && git add -A && {} commit -qm tree", tree, quiet_git)); });
    shell(fmt::format("git clone -q --no-hardlinks {} {}", quoted(repository), quoted(view / "checkout")));
    shell("sync");
    const auto status = fmt::format("git -C {} status --porcelain >/dev/null", quoted(view / "checkout"));
    timings[4] = seconds_of([&] { shell(status); });
    timings[5] = seconds_of([&] { shell(status); });
    timings[6] = seconds_of([&] { shell(fmt::format("rm -rf {}", tree)); });
    shell(fmt::format("rm -rf {}", quoted(view / "checkout")));
    return timings;
}

/// What a person might keep for a folder: the programs of the system and this one in, two kinds of program out (netcat
/// wherever it lies, and whatever is dropped straight into /tmp). Every request is judged against them, as it is in a
/// folder whose rules are on. A deny that matches wins, so neither may match this program wherever it was built: it
/// lies at least two folders below its checkout (build/bin), and is never named nc.
std::vector<folder_lock::ProcessRule> bench_rules() {
    using folder_lock::RuleAction;
    return {{.id = 1, .pattern = "**/nc", .action = RuleAction::Deny},
            {.id = 2, .pattern = "/tmp/*", .action = RuleAction::Deny},
            {.id = 3, .pattern = "/usr/bin/*"},
            {.id = 4, .pattern = "/usr/lib/git-core/**"},
            {.id = 5, .pattern = "/usr/local/bin/*"},
            {.id = 6, .pattern = fs::canonical("/proc/self/exe").string()}};
}

void mount_gocryptfs(const fs::path& cipher, const fs::path& view, std::string_view options) {
    fs::create_directories(cipher);
    fs::create_directories(view);
    shell(fmt::format("gocryptfs -q -init -scryptn 10 -extpass 'echo bench' {} >/dev/null", quoted(cipher)));
    shell(fmt::format("gocryptfs -q {} -extpass 'echo bench' {} {}", options, quoted(cipher), quoted(view)));
}

/// What `tree_ops.py` measured: the median and the slowest time of each kind, in milliseconds.
Json tree_ops(std::vector<std::string> args) {
    args.insert(args.begin(), (fs::path(TAVIK_BENCH_SOURCE) / "tree_ops.py").native());
    const auto ran = test::must(run_process({.program = "python3", .args = std::move(args)}, {.timeout = 3600s}));
    if (!ran.status.success()) throw std::runtime_error("tree_ops.py: " + ran.err);
    return test::must(parse_json(ran.out));
}

/// A mounted volume beside gocryptfs on the same disk, with the folder's process rules off, unmounted at the end.
struct SideBySide {
    explicit SideBySide(const TempHome& home)
        : ours(home / "volume"), theirs(home / "gocryptfs"), unmount_theirs{theirs} {
        mount_gocryptfs(home / "gocryptfs.cipher", theirs, "");
        fs::create_directories(home / "volume.tvkvault");
        fs::create_directories(ours);
        auto volume = test::must(folder_lock::mount::VolumeFs::open(Secret::random(32), home / "volume.tvkvault"));
        mount = test::must(folder_lock::mount::FuseMount::start(ours, std::move(volume), {}, "tavik-fs-b"));
        mount->set_caching(true);
    }
    ~SideBySide() {
        if (mount) (void)mount->unmount();
    }

    fs::path ours;
    fs::path theirs;
    UnmountedAtEnd unmount_theirs;
    std::unique_ptr<folder_lock::mount::FuseMount> mount;
};

}  // namespace

std::vector<Figure> measure_renames(const Sizes& sizes) {
    if (const auto check = folder_lock::mount::check_fuse(); !check.available) {
        return {{.what = "renames: skipped", .note = check.message, .verdict = true}};
    }
    const TempHome home;
    const SideBySide mounts(home);
    const int timed = sizes.smoke ? 20 : 300;
    const std::vector<int> folder_sizes = sizes.smoke ? std::vector<int>{100, 1'000} : std::vector<int>{1'000, 100'000};
    const int storm_folders = 10;
    const int storm_each = sizes.smoke ? 50 : 1'000;

    // One command of tree_ops.py on each side, in turn, in the folder `name` of each.
    const auto on_both = [&](int round, const char* command, const std::string& name, int count) {
        std::pair<Json, Json> both;
        in_turn(
            round,
            [&] {
                both.first = tree_ops({command, (mounts.ours / name).native(), std::to_string(count)});
            },
            [&] {
                both.second = tree_ops({command, (mounts.theirs / name).native(), std::to_string(count)});
            });
        return both;
    };
    std::vector<Figure> figures;
    std::vector<Json> ours_at, theirs_at;
    for (size_t at = 0; at < folder_sizes.size(); ++at) {
        const auto name = fmt::format("folder-{}", folder_sizes[at]);
        for (const auto& root : {mounts.ours, mounts.theirs}) {
            tree_ops({"fill", (root / name).native(), std::to_string(folder_sizes[at])});
        }
        const auto [ours, theirs] = on_both(static_cast<int>(at), "time", name, timed);
        ours_at.push_back(ours);
        theirs_at.push_back(theirs);
        // Folders renamed and moved beside what the folder holds, the last ones each after a change to it.
        const int folders = sizes.smoke ? 20 : 200;
        const auto [ours_folders, theirs_folders] = on_both(static_cast<int>(at), "folders", name, folders);
        for (const auto& [kind, what] :
             {std::pair{"folder_rename", "a folder renamed in its parent"},
              std::pair{"folder_move", "a folder moved to another parent"},
              std::pair{"folder_move_changing", "a folder moved to another parent after a file is made beside"}}) {
            figures.push_back(
                {.what = fmt::format("renames: {} in a folder of {} files (median of {}), against gocryptfs", what,
                                     folder_sizes[at], folders),
                 .unit = "ms",
                 .tavik = ours_folders[kind]["median_ms"].get<double>(),
                 .yardstick = theirs_folders[kind]["median_ms"].get<double>(),
                 .goal = 2,
                 .note = fmt::format("slowest {:.2f} and {:.2f} ms", ours_folders[kind]["slowest_ms"].get<double>(),
                                     theirs_folders[kind]["slowest_ms"].get<double>())});
        }
        for (const char* kind : {"rename", "unlink"}) {
            figures.push_back(
                {.what = fmt::format("renames: {} in a folder of {} files (median of {}), against gocryptfs",
                                     std::string_view(kind) == "rename" ? "a rename over a file" : "an unlink",
                                     folder_sizes[at], timed),
                 .unit = "ms",
                 .tavik = ours[kind]["median_ms"].get<double>(),
                 .yardstick = theirs[kind]["median_ms"].get<double>(),
                 .goal = 2});
        }
    }
    // What a folder 100 times larger adds, against what it adds to gocryptfs: the disk's own folder of blobs and the
    // kernel's names grow for both alike.
    const auto growth = [](const Json& large, const Json& small, const char* kind) {
        return large[kind]["median_ms"].get<double>() / small[kind]["median_ms"].get<double>();
    };
    for (const char* kind : {"rename", "unlink"}) {
        figures.push_back(
            {.what = fmt::format("renames: how much longer {} takes among {} files than among {}, against gocryptfs",
                                 std::string_view(kind) == "rename" ? "a rename" : "an unlink", folder_sizes.back(),
                                 folder_sizes.front()),
             .unit = "times",
             .tavik = growth(ours_at.back(), ours_at.front(), kind),
             .yardstick = growth(theirs_at.back(), theirs_at.front(), kind),
             .goal = 1.5});
    }

    // A storm over several folders, long enough for the saves of the indexes and the removals they allow.
    std::vector<std::string> ours_args{"storm"}, theirs_args{"storm"};
    for (int folder = 0; folder < storm_folders; ++folder) {
        const auto name = fmt::format("storm-{}", folder);
        for (const auto& root : {mounts.ours, mounts.theirs}) {
            tree_ops({"fill", (root / name).native(), std::to_string(3 * storm_each)});
        }
        ours_args.push_back((mounts.ours / name).native());
        theirs_args.push_back((mounts.theirs / name).native());
    }
    ours_args.push_back(std::to_string(storm_each));
    theirs_args.push_back(std::to_string(storm_each));
    Json ours, theirs;
    in_turn(
        0, [&] { ours = tree_ops(ours_args); }, [&] { theirs = tree_ops(theirs_args); });
    for (const char* kind : {"rename", "unlink"}) {
        figures.push_back(
            {.what = fmt::format("renames: the slowest {} of a storm of {} renames over files and {} unlinks "
                                 "in {} folders, against gocryptfs",
                                 kind, storm_folders * storm_each, storm_folders * storm_each, storm_folders),
             .unit = "ms",
             .tavik = ours[kind]["slowest_ms"].get<double>(),
             .yardstick = theirs[kind]["slowest_ms"].get<double>(),
             .goal = 4,
             .note = fmt::format("medians {:.3f} and {:.3f} ms", ours[kind]["median_ms"].get<double>(),
                                 theirs[kind]["median_ms"].get<double>())});
    }
    test::must(mounts.mount->unmount());
    return figures;
}

std::vector<Figure> measure_mounts(const Sizes& sizes) {
    if (const auto check = folder_lock::mount::check_fuse(); !check.available) {
        return {{.what = "mounts: skipped", .note = check.message, .verdict = true}};
    }
    const TempHome home;
    const auto payload = random_file(home, sizes.mount_large_bytes);

    mount_gocryptfs(home / "gocryptfs.cipher", home / "gocryptfs", "");
    const UnmountedAtEnd unmount{home / "gocryptfs"};
    mount_gocryptfs(home / "shared.cipher", home / "shared", "-sharedstorage");
    const UnmountedAtEnd unmount_shared{home / "shared"};

    fs::create_directories(home / "volume.tvkvault");
    fs::create_directories(home / "volume");
    auto volume = test::must(folder_lock::mount::VolumeFs::open(Secret::random(32), home / "volume.tvkvault"));
    // The guard of a mounted folder, with the same reading of processes.
    const auto guard =
        std::make_shared<folder_lock::mount::VolumeGuard>(folder_lock::AccessPolicy::IdentityReader{}, false);
    auto mount = test::must(folder_lock::mount::FuseMount::start(
        home / "volume", std::move(volume), folder_lock::mount::VolumeGuard::gate_of(guard), "tavik-fs-b"));
    // As a folder is mounted, and its rules turned on and off: the kernel keeps names and attributes only while off.
    const auto rules = [&](bool on) {
        if (on) mount->set_caching(false);
        guard->set_policy(on ? folder_lock::PolicyMode::Allowlist : folder_lock::PolicyMode::Off,
                          on ? bench_rules() : std::vector<folder_lock::ProcessRule>{});
        mount->set_caching(!on);
    };
    rules(false);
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

    // The same tree for both, from the plain disk.
    const auto tar = home / "tree.tar";
    const auto repository = home / "tree.git";
    // Links followed, hard ones too: a mounted folder holds none.
    shell(fmt::format("tar -chf {} --hard-dereference -C {} .", quoted(tar), quoted(fs::path(sizes.mount_tree))));
    shell(
        fmt::format("mkdir {0} && tar -xf {1} -C {0} && cd {0} && git init -q && git add -A && "
                    "{2} commit -qm tree",
                    quoted(repository), quoted(tar), quiet_git));
    std::array<Rounds, tree_step_count> tree, judged;
    for (int round = 0; round < sizes.mount_tree_rounds; ++round) {
        TreeTimings ours{}, theirs{};
        in_turn(
            round, [&] { ours = time_tree_on(home / "volume", tar, repository); },
            [&] { theirs = time_tree_on(home / "gocryptfs", tar, repository); });
        TreeTimings ours_judged{}, theirs_shared{};
        in_turn(
            round,
            [&] {
                rules(true);
                ours_judged = time_tree_on(home / "volume", tar, repository);
                rules(false);
            },
            [&] { theirs_shared = time_tree_on(home / "shared", tar, repository); });
        for (size_t step = 0; step < tree_step_count; ++step) {
            tree[step].tavik.push_back(ours[step]);
            tree[step].yardstick.push_back(theirs[step]);
            judged[step].tavik.push_back(ours_judged[step]);
            judged[step].yardstick.push_back(theirs_shared[step]);
        }
    }
    test::must(mount->unmount());
    int64_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(sizes.mount_tree)) files += entry.is_regular_file();

    std::vector<Figure> figures{
        {.what =
             fmt::format("mounts: write a {} MiB file in sequence, against gocryptfs", sizes.mount_large_bytes >> 20),
         .unit = "MiB/s",
         .goal = 1,
         .higher_is_better = true},
        {.what = "mounts: read it back in sequence, against gocryptfs",
         .unit = "MiB/s",
         .goal = 1,
         .higher_is_better = true},
        {.what =
             fmt::format("mounts: create {} files of 2 KiB in one folder, against gocryptfs", sizes.mount_small_files),
         .unit = "s",
         .goal = 2},
    };
    write.into(figures[0]);
    read.into(figures[1]);
    small_files.into(figures[2]);
    for (size_t step = 0; step < tree_step_count; ++step) {
        Figure figure{.what = fmt::format("mounts: {} of a tree of {} files, process rules off, against gocryptfs",
                                          tree_steps[step], files),
                      .unit = "s",
                      .goal = 1.5};
        tree[step].into(figure);
        figures.push_back(std::move(figure));
    }
    for (size_t step = 0; step < tree_step_count; ++step) {
        Figure figure{.what = fmt::format("mounts: {} of the tree, process rules on, against gocryptfs -sharedstorage",
                                          tree_steps[step]),
                      .unit = "s",
                      .goal = 1.5};
        judged[step].into(figure);
        figures.push_back(std::move(figure));
    }
    return figures;
}

}  // namespace tavik::bench
