/*
 * Draws random file operations from a seed and applies each one to a plain folder and then to a
 * mounted one. The errno and the bytes read must agree, and after each step both trees are
 * compared in full. One object holds the drawn step, so both folders get identical arguments. A
 * second generator decides when the serving program is killed and restarted, and the trees must
 * still match afterwards. The plain folder, which is never crashed, is the reference throughout.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "folder_lock/mount/test_mount.h"

// The same random operations on a mounted folder and on a plain one, compared after every step, while the program
// that serves the mount is killed now and then as a crash would end it and started again: whatever a close or an
// fsync returned must still be there.
namespace tavik::test {
namespace {

/// The outcome of one step on one folder: what the calls returned and what was read.
struct Outcome {
    int error = 0;
    std::string read;
    bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this by its name when a comparison fails. It prints the size alone, because a
// read can hold 80000 bytes.
void PrintTo(const Outcome& outcome, std::ostream* out) {
    *out << "errno " << outcome.error << ", read " << outcome.read.size() << " bytes";
}

int fail_with_errno() {
    return errno;
}

class Model {
public:
    // The same seed gives the same steps, so a failure is replayed by passing the printed seed
    // back through the environment.
    explicit Model(uint32_t seed) : random_(seed) {}

    std::string describe() const { return description_; }

    /// Chooses the next step; `run` then applies it to either folder.
    void choose() {
        // Both folders start empty, so a path such as d0/e fails until a step has made d0. Such
        // failures count too: both sides must give the same errno.
        static const char* files[] = {"a", "b", "c", "d0/e", "d0/f", "d1/g", "d1/d2/h"};
        static const char* folders[] = {"d0", "d1", "d1/d2", "d3"};
        // Draws 0 to 8. Both 0 and 1 write, so writes come twice as often as any other kind.
        kind_ = pick(9);
        path_ = files[pick(std::size(files))];
        other_ = files[pick(std::size(files))];
        folder_ = folders[pick(std::size(folders))];
        offset_ = pick(3) == 0 ? 0 : pick(200000);
        // A quarter of the draws give an empty write, the others 1 to 70000 bytes. With the
        // largest offset, 199999, a file reaches at most 269999 bytes.
        length_ = pick(4) == 0 ? 0 : 1 + pick(70000);
        fsync_ = pick(2) == 0;
        fill_ = static_cast<char>('A' + pick(26));
        description_ = fmt::format("kind {} {} {} {} off {} len {}", kind_, path_, other_, folder_, offset_, length_);
    }

    // Const, and draws nothing at random: a draw in here would give the second folder a different
    // step from the first.
    Outcome run(const fs::path& root) const {
        Outcome outcome;
        const auto at = [&](const std::string& relative) { return (root / relative).native(); };
        const std::string bytes(length_, fill_);
        switch (kind_) {
            case 0:
            case 1: {  // Write at an offset, creating the file.
                const int fd = ::open(at(path_).c_str(), O_WRONLY | O_CREAT, 0644);
                if (fd < 0) return {fail_with_errno(), {}};
                if (pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset_)) < 0) outcome.error = errno;
                if (fsync_ && fsync(fd) != 0) outcome.error = errno;
                // A failing close replaces an earlier error, so the outcome carries the last
                // failure of the step.
                if (::close(fd) != 0) outcome.error = errno;
                return outcome;
            }
            case 2:
                if (::truncate(at(path_).c_str(), static_cast<off_t>(offset_)) != 0) outcome.error = errno;
                return outcome;
            case 3:
                // Both names can be the same. Renaming an existing file to itself succeeds here,
                // while the RENAME_NOREPLACE case answers EEXIST.
                if (::rename(at(path_).c_str(), at(other_).c_str()) != 0) outcome.error = errno;
                return outcome;
            case 4: {  // Unlink while open, then keep using the open file.
                const int fd = ::open(at(path_).c_str(), O_RDWR);
                if (fd < 0) return {fail_with_errno(), {}};
                if (::unlink(at(path_).c_str()) != 0) outcome.error = errno;
                if (pwrite(fd, bytes.data(), bytes.size(), 10) < 0) outcome.error = errno;
                // The write ends at byte 70010 at the latest, so this buffer takes in all of it.
                // In an empty file the ten bytes before it must read as zeros.
                std::string back(80000, '\0');
                const auto got = pread(fd, back.data(), back.size(), 0);
                if (got >= 0) outcome.read = back.substr(0, static_cast<size_t>(got));
                ::close(fd);
                return outcome;
            }
            case 5:
                if (::mkdir(at(folder_).c_str(), 0755) != 0) outcome.error = errno;
                return outcome;
            case 6:
                if (::rmdir(at(folder_).c_str()) != 0) outcome.error = errno;
                return outcome;
            case 7:
                if (::unlink(at(path_).c_str()) != 0) outcome.error = errno;
                return outcome;
            default: {  // Rename with RENAME_NOREPLACE, of files or folders.
                // Uses the last draw of `choose`, the one for the fill letter: 'C' is draw 2 and
                // renames a folder, 'B' is draw 1 and renames a file.
                const bool folders = pick_fixed_ % 2 == 0;
                const auto from = folders ? folder_ : path_;
                // No step removes or renames d0x itself, so once it exists, a later rename of d0
                // has to be refused.
                const auto to = folders ? std::string(folder_) + "x" : other_;
                if (renameat2(AT_FDCWD, at(from).c_str(), AT_FDCWD, at(to).c_str(), RENAME_NOREPLACE) != 0) {
                    outcome.error = errno;
                }
                return outcome;
            }
        }
    }

    // The bound must be at least 1, since 0 would wrap around to the largest size_t.
    size_t pick(size_t bound) {
        pick_fixed_ = std::uniform_int_distribution<size_t>(0, bound - 1)(random_);
        return pick_fixed_;
    }

private:
    std::mt19937 random_;
    size_t kind_ = 0;
    size_t pick_fixed_ = 0;
    std::string path_, other_, folder_, description_;
    size_t offset_ = 0, length_ = 0;
    bool fsync_ = false;
    char fill_ = 'A';
};

// Keyed by relative path, so the order in which each file system lists its entries doesn't matter.
// Names, kinds and contents are compared, but not modes or times.
std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto relative = entry.path().lexically_relative(root).native();
        found[relative] = entry.is_directory() ? std::string("<dir>") : must(read_file(entry.path()));
    }
    return found;
}

uint32_t from_environment(const char* name, uint32_t fallback) {
    const char* text = std::getenv(name);
    // Text that isn't a number makes std::stoul throw.
    return text == nullptr ? fallback : static_cast<uint32_t>(std::stoul(text));
}

TEST(MountModel, MatchesAPlainFolderThroughRandomStepsAndCrashes) {
    TAVIK_REQUIRE_FUSE();
    folder_lock::clear_dir_index_cache();
    const auto seed = from_environment("TAVIK_MODEL_SEED", std::random_device()());
    const auto steps = from_environment("TAVIK_MODEL_STEPS", 200);
    std::cout << "seed " << seed << ", " << steps << " steps\n";
    TempHome home;
    const auto plain = home / "plain";
    const auto cipher = home / "v.tvkvault";
    const auto view = home / "v";
    for (const auto& folder : {plain, cipher, view}) fs::create_directories(folder);
    MountWorker worker(cipher, view);
    Model model(seed);
    // Kept apart from the model's generator, so that the choice of crashes doesn't shift the
    // sequence of steps.
    std::mt19937 kills(seed ^ 0x5bd1e995u);
    uint32_t crashes = 0;
    for (uint32_t step = 0; step < steps; ++step) {
        model.choose();
        const auto expected = model.run(plain);
        ASSERT_EQ(model.run(view), expected) << "step " << step << ": " << model.describe() << ", seed " << seed;
        ASSERT_EQ(tree_of(view), tree_of(plain)) << "step " << step << ": " << model.describe() << ", seed " << seed;
        // One step in 15 on average, so about 13 crashes in 200 steps. Each step has closed its
        // files by now, so the restarted mount owes the whole plain tree, including folders made
        // and names moved without an fsync.
        if (std::uniform_int_distribution<int>(0, 14)(kills) == 0) {
            worker.crash();
            ++crashes;
            worker.start();
            ASSERT_EQ(tree_of(view), tree_of(plain)) << "after the crash at step " << step << ", seed " << seed;
        }
    }
    worker.stop();
    EXPECT_TRUE(names_in(view).empty());
    EXPECT_FALSE(fs::exists(cipher / folder_lock::journal_file_name));
    // Blobs that a killed mount was building are gone once another has started.
    for (const auto& name : names_in(cipher)) EXPECT_FALSE(folder_lock::mount::is_staging_name(name)) << name;
    std::cout << crashes << " crashes\n";
}

}  // namespace
}  // namespace tavik::test
