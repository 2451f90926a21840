// Locking and unlocking a folder of many small files and one large one, beside tar piped into age and back.

#include <fstream>

#include "base/random.h"
#include "base/text.h"
#include "bench.h"
#include "folder_lock/folder_service.h"
#include "support/memory_keyring.h"
#include "support/results.h"
#include "vault/vault_service.h"

namespace tavik::bench {
namespace {

/// Forgets this process's peak resident set, so that the next reading is the peak of what follows.
void reset_peak_memory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double peak_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024;
    }
    return 0;
}

void fill(const TempHome& home, const fs::path& folder, const Sizes& sizes) {
    for (int n = 0; n < sizes.folder_small_files; ++n) {
        const auto path = folder / fmt::format("d{:03}", n / 100) / fmt::format("f{:05}.txt", n);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << random_bytes(2048);
    }
    random_file(home, sizes.folder_large_bytes, fs::path("work/folder/large.bin"));
}

}  // namespace

std::vector<Figure> measure_folders(const Sizes& sizes) {
    const TempHome home;
    const auto folder = home / "work/folder";
    fill(home, folder, sizes);

    // The yardstick reaches the lock's end state: a durable archive and no plaintext, then the plaintext back and no
    // archive. It works on a copy of its own, so that the lock's folder is never touched behind its back.
    shell(fmt::format("age-keygen -o {} 2>/dev/null", quoted(home / "age.key")));
    const auto recipient =
        test::must(run_process({.program = "age-keygen", .args = {"-y", (home / "age.key").native()}}));
    const auto copies = home / "copy";
    fs::create_directories(copies);
    shell(fmt::format("cp -a {} {} && sync -f {}", quoted(folder), quoted(copies), quoted(copies)));
    const auto archive = home / "folder.tar.age";
    const auto tar_lock = [&] {
        return seconds_of([&] {
            shell(
                fmt::format("tar -cf - -C {0} folder | age -r {1} -o {2} && sync -f {2} && rm -rf {0}/folder && "
                            "sync -f {0}",
                            quoted(copies), strip(recipient.out, " \n"), quoted(archive)));
        });
    };
    const auto tar_unlock = [&] {
        return seconds_of([&] {
            shell(fmt::format("age -d -i {} {} | tar -xf - -C {} && sync -f {} && rm {} && sync -f {}",
                              quoted(home / "age.key"), quoted(archive), quoted(copies), quoted(copies / "folder"),
                              quoted(archive), quoted(home.path())));
        });
    };
    test::MemoryKeyring keyring;
    const SystemClock clock;
    const auto vault = test::must(vault::VaultService::start(home / "data", keyring, clock));
    folder_lock::FolderLockService service(vault->db, vault->encryption, {home / "data"}, clock);
    const auto created =
        test::must(service.create({folder.native(), std::nullopt, folder_lock::LockMode::Archive, {}, false}));
    test::must(service.confirm_recovery(created.folder.id));

    reset_peak_memory();
    const auto before = peak_mib();
    // Tavik's lock and unlock beside the yardstick's, in turn first. Pairs, so that tar always reads the folder
    // unlocked.
    Rounds lock, unlock;
    const auto ours = [&] {
        lock.tavik.push_back(seconds_of([&] { test::must(service.lock(created.folder.id, nullptr)); }));
        unlock.tavik.push_back(seconds_of([&] { test::must(service.unlock(created.folder.id, nullptr)); }));
    };
    const auto theirs = [&] {
        lock.yardstick.push_back(tar_lock());
        unlock.yardstick.push_back(tar_unlock());
    };
    for (int round = 0; round < sizes.rounds; ++round) {
        in_turn(round, ours, theirs);
    }
    const auto growth = peak_mib() - before;

    const auto what =
        fmt::format("{} files of 2 KiB and one of {} MiB", sizes.folder_small_files, sizes.folder_large_bytes >> 20);
    Figure locking{.what = "folders: lock " + what + ", against tar | age, then rm -rf", .unit = "s", .goal = 2};
    lock.into(locking);
    Figure unlocking{
        .what = "folders: unlock the same, against age -d | tar -x, then rm of the archive", .unit = "s", .goal = 2};
    unlock.into(unlocking);
    return {
        locking,
        unlocking,
        {.what = "folders: growth of the peak resident set while locking and unlocking",
         .note = fmt::format("{:.1f} MiB for {} MiB of files", growth, sizes.folder_large_bytes >> 20),
         .verdict = growth < 64},
    };
}

}  // namespace tavik::bench
