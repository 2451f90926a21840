#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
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

/// Block `number` of the log, as save_by_rename.py appends it.
std::string block(int number) {
    constexpr size_t block_size = 4096;
    auto bytes = fmt::format("block {}\n", number);
    const auto head = bytes.size();
    for (size_t i = 0; head + i < block_size; ++i) bytes += static_cast<char>((size_t(number) + i) % 251);
    return bytes;
}

/// Tells each write to the mount's journal, in the cipher folder.
class JournalWrites {
public:
    explicit JournalWrites(const fs::path& cipher) : watch_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (!watch_ || inotify_add_watch(watch_.get(), cipher.c_str(), IN_MODIFY) < 0) {
            throw std::runtime_error(fmt::format("inotify: {}", std::strerror(errno)));
        }
    }
    /// Forgets the writes so far.
    void drain() { (void)seen(); }
    /// Waits for the next one.
    void wait() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!seen()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) throw std::runtime_error("the journal was not written");
            pollfd ready{.fd = watch_.get(), .events = POLLIN, .revents = 0};
            ::poll(&ready, 1, static_cast<int>(left.count()));
        }
    }

private:
    bool seen() {
        bool journal = false;
        alignas(inotify_event) char events[4096];
        for (;;) {
            const auto got = ::read(watch_.get(), events, sizeof events);
            if (got <= 0) return journal;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->len > 0 && std::string_view(event->name) == ".tvk-journal") journal = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    UniqueFd watch_;
};

/// Makes durable everything that the disk's file system holds in its journal, as another program's fsync does.
void fsync_beside(const fs::path& file) {
    const UniqueFd beside(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!beside || ::write(beside.get(), "x\n", 2) != 2 || ::fsync(beside.get()) != 0) {
        throw std::runtime_error(fmt::format("fsync beside: {}", std::strerror(errno)));
    }
}

/// How the files are written until the freeze.
enum class Writing {
    SavedByRename,
    RewrittenInPlace,
    WrittenInOtherWays,
    MovedWithTheirFolders,
    AppendedFsyncedEvery16,
    GrownAndFsyncedEvery16MiB,
    AppendedWithoutFsync
};

struct Way {
    std::string_view name;
    Writing writing;
    /// Where the freeze comes in round r: after so many saves, or so many blocks of the log.
    int freeze_at(int round) const {
        switch (writing) {
            case Writing::SavedByRename:
            case Writing::RewrittenInPlace:
            case Writing::WrittenInOtherWays:
            case Writing::MovedWithTheirFolders:
                return 60 + (round * 47) % 160;
            case Writing::AppendedFsyncedEvery16:
                return 300 + (round * 173) % 900;
            case Writing::GrownAndFsyncedEvery16MiB:
                return 4096 + (round * 2203) % 6000;
            case Writing::AppendedWithoutFsync:
                return 40 + (round * 47) % 120;
        }
        return 0;
    }
    bool log() const {
        return writing == Writing::AppendedFsyncedEvery16 || writing == Writing::GrownAndFsyncedEvery16MiB ||
               writing == Writing::AppendedWithoutFsync;
    }
    /// Blocks of the log between its fsyncs; 0 for none.
    int fsync_every() const {
        if (writing == Writing::AppendedFsyncedEvery16) return 16;
        if (writing == Writing::GrownAndFsyncedEvery16MiB) return 4096;
        return 0;
    }
    friend void PrintTo(const Way& way, std::ostream* out) { *out << way.name; }
};

struct Round {
    int written = 0;                ///< Saves, or blocks of the log.
    int fsynced = 0;                ///< Blocks of the log that an fsync returned for.
    int fsynced_lost = 0;           ///< Of those, the ones that the copy lacks.
    int files = 0;                  ///< Documents, or the log, that should be there.
    int scratch_files = 0;          ///< Those still there, removed or not.
    std::vector<std::string> lost;  ///< "doc3.txt: missing"
};

/// What the log reads as: "whole" when it holds blocks 0 to n - 1 for some n of at least `fsynced`.
std::string judged_log(const fs::path& path, Round& outcome) {
    if (!fs::exists(path)) {
        outcome.fsynced_lost = outcome.fsynced;
        return "missing";
    }
    const auto bytes = read_file(path);
    if (!bytes) {
        outcome.fsynced_lost = outcome.fsynced;
        return "unreadable: " + bytes.error().message();
    }
    const auto block_size = block(0).size();
    int whole = 0;
    while ((whole + 1) * block_size <= bytes->size() &&
           std::string_view(*bytes).substr(whole * block_size, block_size) == block(whole)) {
        ++whole;
    }
    outcome.fsynced_lost = std::max(0, outcome.fsynced - whole);
    if (whole * block_size != bytes->size())
        return fmt::format("not a version ({} bytes, {} blocks whole)", bytes->size(), whole);
    if (whole < outcome.fsynced) return fmt::format("{} blocks, {} fsynced", whole, outcome.fsynced);
    return "whole";
}

/// The files fsynced, then written in `way` until the freeze, with another program fsyncing beside them; then the
/// freeze, the copy, and the copy read back through the volume's next mount. By rename: ten documents and 40 scratch
/// files, the documents saved by rename and a scratch file removed at every tenth save. In place: ten documents
/// rewritten, by O_TRUNC and a write, or through mmap, holes, copy_file_range and two writers; or rewritten in place,
/// each in a folder of its own, moved after each rewrite between two parents. A log: appended, by one
/// descriptor with an fsync every 16 blocks or every 16 MiB, or by open, write and close.
Round one_round(const fs::path& home, const Way& way, int round) {
    const auto image = home / fmt::format("disk{}.img", round);
    const auto copy = home / fmt::format("copy{}.img", round);
    const auto place = home / fmt::format("disk{}", round);
    const auto view = home / fmt::format("vault{}", round);
    const auto cipher = place / "vault.tvkvault";
    LoopDisk::make(image, disk_bytes);
    Round outcome;
    const auto freeze_at = way.freeze_at(round);
    {
        LoopDisk disk(image, place);
        must(create_private_folders(cipher));
        must(create_folders(view));
        MountWorker worker(cipher, view);
        auto writer = start_script([&]() -> std::vector<std::string> {
            switch (way.writing) {
                case Writing::SavedByRename:
                    return {"saves", view.native(), std::to_string(documents)};
                case Writing::RewrittenInPlace:
                    return {"rewrites", view.native(), std::to_string(documents)};
                case Writing::WrittenInOtherWays:
                    return {"others", view.native(), std::to_string(documents)};
                case Writing::MovedWithTheirFolders:
                    return {"moves", view.native(), std::to_string(documents)};
                case Writing::AppendedFsyncedEvery16:
                case Writing::GrownAndFsyncedEvery16MiB:
                case Writing::AppendedWithoutFsync:
                    return {"appends", (view / "app.log").native(), std::to_string(way.fsync_every())};
            }
            return {};
        }());
        if (must(writer.output().read_line(60s)) != "ready") throw std::runtime_error("the writer did not start");
        auto beside = start_script({"fsyncs", (place / "beside.log").native()});
        JournalWrites journal(cipher);
        const auto every = way.fsync_every();
        while (outcome.written < freeze_at ||
               (every > 0 && (outcome.written % every != 0 || outcome.fsynced == outcome.written))) {
            const auto line = must(writer.output().read_line(60s));
            if (!line) throw std::runtime_error("the writer ended");
            if (std::sscanf(line->c_str(), "%d %d", &outcome.written, &outcome.fsynced) < 1) {
                throw std::runtime_error("the writer said " + *line);
            }
            journal.drain();
        }
        // A log fsynced as it goes: the power fails within an fsync, once the mount has written its record.
        if (every > 0) journal.wait();
        ::kill(worker.pid(), SIGSTOP);
        writer.send_signal(SIGSTOP);
        // Whatever the disk's file system held in its journal reaches the disk, and what it held back does not.
        fsync_beside(place / "beside.log");
        beside.send_signal(SIGSTOP);
        // The last whole line that the writer printed before the stop: each comes after the fsync it counts.
        must(writer.output().take_in());
        const auto rest = writer.output().release();
        if (const auto end = rest.rfind('\n'); end != std::string::npos) {
            const auto begin = rest.rfind('\n', end == 0 ? 0 : end - 1);
            const auto last = rest.substr(begin == std::string::npos || begin == end ? 0 : begin + 1);
            std::sscanf(last.c_str(), "%d %d", &outcome.written, &outcome.fsynced);
        }
        std::error_code error;
        fs::copy_file(image, copy, error);
        // The mount goes first: a writer that ends with a file open waits on the mount to close it.
        worker.crash();
        writer.kill();
        beside.kill();
        if (error) throw std::runtime_error("copy: " + error.message());
        disk.unmount();
    }
    LoopDisk copied(copy, place);
    {
        MountWorker again(cipher, view);
        if (way.log()) {
            outcome.files = 1;
            if (const auto verdict = judged_log(view / "app.log", outcome); verdict != "whole") {
                outcome.lost.push_back("app.log: " + verdict);
            }
        } else {
            outcome.files = documents;
            for (int doc = 0; doc < documents; ++doc) {
                auto name = fmt::format("doc{}.txt", doc);
                // In one of the two folders that its own folder moves between, and in one only.
                if (way.writing == Writing::MovedWithTheirFolders) {
                    const auto here = fmt::format("here/dir{}/{}", doc, name);
                    const auto there = fmt::format("there/dir{}/{}", doc, name);
                    if (fs::exists(view / here) && fs::exists(view / there)) {
                        outcome.lost.push_back(name + ": in both folders");
                        continue;
                    }
                    name = fs::exists(view / there) ? there : here;
                    // Where the last fsync left it, or where a move after it took it: a move that an fsync
                    // covered holds. The writer may have moved once more than its last line says.
                    const auto moves_of = [&](int moved) { return moved / documents + (doc < moved % documents); };
                    const int synced = outcome.written / 4 * 4;
                    const bool anywhere = moves_of(outcome.written + 1) > moves_of(synced);
                    if (!anywhere && (moves_of(synced) % 2 == 1) != (name == there)) {
                        outcome.lost.push_back(name + ": back where it was before an fsynced move");
                        continue;
                    }
                }
                if (const auto verdict = judged(view / name, doc); verdict != "whole") {
                    outcome.lost.push_back(fmt::format("{}: {}", name, verdict));
                }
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

class CrashImage : public testing::TestWithParam<Way> {};

// Each file comes back as one of its versions, the last one fsynced or a later one, never an error or absent.
TEST_P(CrashImage, FilesComeBackWholeFromAFrozenCopyOfTheDiskWithAnotherProgramsFsyncBeside) {
    TAVIK_REQUIRE_FUSE();
    const TempHome home;
    const auto& way = GetParam();
    int copies_with_losses = 0;
    int files_lost = 0;
    int fsynced_lost = 0;
    for (int round = 0; round < rounds(); ++round) {
        SCOPED_TRACE(round);
        // Frozen at a different moment of the two-second saves each time.
        const auto outcome = one_round(home.path(), way, round);
        std::cout << fmt::format("{} copy {}: frozen after {} {}", way.name, round, outcome.written,
                                 way.log()                                       ? "blocks"
                                 : way.writing == Writing::MovedWithTheirFolders ? "moves"
                                                                                 : "saves");
        if (way.log()) std::cout << fmt::format(", {} fsynced, {} of them lost", outcome.fsynced, outcome.fsynced_lost);
        if (way.writing == Writing::SavedByRename) {
            std::cout << fmt::format("; {} of the 40 scratch files left", outcome.scratch_files);
        }
        std::cout << fmt::format("; {} of {} files not whole{}{}\n", outcome.lost.size(),
                                 outcome.files + outcome.scratch_files, outcome.lost.empty() ? "" : ": ",
                                 fmt::join(outcome.lost, ", "));
        EXPECT_TRUE(outcome.lost.empty());
        if (!outcome.lost.empty()) ++copies_with_losses;
        files_lost += static_cast<int>(outcome.lost.size());
        fsynced_lost += outcome.fsynced_lost;
    }
    std::cout << fmt::format("{}: {} of {} copies lost files ({} files, {} fsynced blocks)\n", way.name,
                             copies_with_losses, rounds(), files_lost, fsynced_lost);
}

INSTANTIATE_TEST_SUITE_P(Ways, CrashImage,
                         testing::Values(Way{"SavedByRename", Writing::SavedByRename},
                                         Way{"RewrittenInPlace", Writing::RewrittenInPlace},
                                         Way{"WrittenInOtherWays", Writing::WrittenInOtherWays},
                                         Way{"MovedWithTheirFolders", Writing::MovedWithTheirFolders},
                                         Way{"AppendedFsyncedEvery16", Writing::AppendedFsyncedEvery16},
                                         Way{"GrownAndFsyncedEvery16MiB", Writing::GrownAndFsyncedEvery16MiB},
                                         Way{"AppendedWithoutFsync", Writing::AppendedWithoutFsync}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavik::test
