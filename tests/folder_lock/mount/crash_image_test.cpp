#include <signal.h>
#include <sys/stat.h>

#include <fmt/ranges.h>

#include <cstdio>
#include <fstream>
#include <iostream>

#include "folder_lock/mount/loop_disk.h"
#include "folder_lock/mount/test_mount.h"

// A power loss, as file-system projects test it: the program and its writers frozen with SIGSTOP, the disk copied
// under them (the copy of the loop file holds what the device had received, and nothing that the kernel still held
// back), the copy mounted in the disk's place and read. Needs root, for the loop device and the mounts: without them
// the test fails, for a power loss untested is no pass.
namespace tavik::test {
namespace {

constexpr int documents = 10;
constexpr uint64_t disk_bytes = 64 << 20;

/// Version `version` of document `doc`, as save_by_rename.py writes it.
std::string content(int doc, int version) {
    auto bytes = fmt::format("doc {} version {}\n", doc, version);
    const size_t size = 2000 + (size_t(doc) * 7919 + size_t(version) * 104729) % 70000;
    std::string block(251, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((size_t(doc) * 31 + version * 17 + i) % 251);
    for (size_t i = 0; i < size; ++i) bytes += block[i % block.size()];
    return bytes;
}

ChildProcess start_script(std::vector<std::string> args) {
    args.insert(args.begin(), source_path("tests/folder_lock/mount/save_by_rename.py").native());
    return must(ChildProcess::start({.program = "python3", .args = std::move(args)},
                                    {.in = Stdio::Null, .out = Stdio::Pipe, .err = Stdio::Inherit}));
}

/// What a document reads as: "whole", or what is wrong with it.
std::string judged(const fs::path& path, int doc) {
    if (!fs::exists(path)) return "missing";
    const auto bytes = read_file(path);
    if (!bytes) return "unreadable: " + bytes.error().message();
    int named = -1;
    int version = -1;
    if (std::sscanf(bytes->c_str(), "doc %d version %d\n", &named, &version) != 2 || named != doc) {
        return fmt::format("not a version ({} bytes)", bytes->size());
    }
    if (*bytes != content(doc, version)) return fmt::format("version {} torn ({} bytes)", version, bytes->size());
    return "whole";
}

struct Round {
    int saves = 0;
    int scratch_files = 0;          ///< Those still there, removed or not.
    std::vector<std::string> lost;  ///< "doc3.txt: missing"
};

/// Ten documents and 40 scratch files fsynced, then the documents saved by rename until `saves` saves were made and
/// a scratch file removed at every tenth, with another program fsyncing beside them; then the freeze, the copy, and
/// the copy read back through the volume's next mount.
Round one_round(const fs::path& home, int round, int saves) {
    const auto image = home / fmt::format("disk{}.img", round);
    const auto copy = home / fmt::format("copy{}.img", round);
    const auto place = home / fmt::format("disk{}", round);
    const auto view = home / fmt::format("vault{}", round);
    const auto cipher = place / "vault.tvkvault";
    LoopDisk::make(image, disk_bytes);
    Round outcome;
    {
        LoopDisk disk(image, place);
        must(create_private_folders(cipher));
        must(create_folders(view));
        MountWorker worker(cipher, view);
        auto writer = start_script({"saves", view.native(), std::to_string(documents)});
        if (must(writer.output().read_line(60s)) != "ready") throw std::runtime_error("the writer did not start");
        auto beside = start_script({"fsyncs", (place / "beside.log").native()});
        while (outcome.saves < saves) {
            const auto line = must(writer.output().read_line(60s));
            if (!line) throw std::runtime_error("the writer ended");
            outcome.saves = std::stoi(*line);
        }
        ::kill(worker.pid(), SIGSTOP);
        writer.send_signal(SIGSTOP);
        beside.send_signal(SIGSTOP);
        std::error_code error;
        fs::copy_file(image, copy, error);
        writer.kill();
        beside.kill();
        worker.crash();
        if (error) throw std::runtime_error("copy: " + error.message());
        disk.unmount();
    }
    LoopDisk copied(copy, place);
    {
        MountWorker again(cipher, view);
        for (int doc = 0; doc < documents; ++doc) {
            const auto name = fmt::format("doc{}.txt", doc);
            if (const auto verdict = judged(view / name, doc); verdict != "whole") {
                outcome.lost.push_back(fmt::format("{}: {}", name, verdict));
            }
        }
        // A removed file may be there or not, but whole if it is.
        for (const auto& name : names_in(view)) {
            int scratch = -1;
            if (std::sscanf(name.c_str(), "scratch%d.txt", &scratch) != 1) continue;
            ++outcome.scratch_files;
            if (const auto verdict = judged(view / name, 100 + scratch); verdict != "whole") {
                outcome.lost.push_back(fmt::format("{}: {}", name, verdict));
            }
        }
        again.stop();
    }
    copied.unmount();
    return outcome;
}

int rounds() {
    const char* set = std::getenv("TAVIK_CRASH_ROUNDS");
    return set == nullptr ? 2 : std::max(1, std::atoi(set));
}

TEST(CrashImage, DocumentsSavedByRenameComeBackWholeFromAFrozenCopyOfTheDiskWithAnotherProgramsFsyncBeside) {
    TAVIK_REQUIRE_FUSE();
    const TempHome home;
    int copies_with_losses = 0;
    for (int round = 0; round < rounds(); ++round) {
        SCOPED_TRACE(round);
        // Frozen at a different moment of the two-second saves each time.
        const auto outcome = one_round(home.path(), round, 60 + (round * 47) % 160);
        std::cout << fmt::format(
            "copy {}: frozen after {} saves; {} of the 40 scratch files left; {} of {} files not "
            "whole{}{}\n",
            round, outcome.saves, outcome.scratch_files, outcome.lost.size(), documents + outcome.scratch_files,
            outcome.lost.empty() ? "" : ": ", fmt::join(outcome.lost, ", "));
        EXPECT_TRUE(outcome.lost.empty());
        if (!outcome.lost.empty()) ++copies_with_losses;
    }
    std::cout << fmt::format("{} of {} copies lost documents\n", copies_with_losses, rounds());
}

}  // namespace
}  // namespace tavik::test
