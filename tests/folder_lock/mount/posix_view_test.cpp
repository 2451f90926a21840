/*
 * Mounts an encrypted volume in a temporary folder and works on its view as ordinary programs
 * would, with system calls and shell commands, comparing errno values and stat results with what a
 * POSIX file system gives. Many tests stop the mount and start it again, so that an answer must
 * come from what the volume stored and not from what the kernel or the running mount remembered.
 * Some also verify the cipher folder, and do so between stop and start. Steps within a test mostly
 * build on the files left by the steps before, so their order matters.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "folder_lock/mount/test_mount.h"
#include "folder_lock/volume/volume.h"
#include "support/small_disk.h"

// What programs expect of any file system, met through the mounted view: names, times and counts.
namespace tavik::test {
namespace {

class PosixView : public ::testing::Test {
protected:
    // Every test begins with this cache empty, so an index left by an earlier test in the same
    // process cannot answer for a new volume.
    void SetUp() override { folder_lock::clear_dir_index_cache(); }

    TempHome home;
};

std::string repeated(std::string_view piece, size_t times) {
    std::string result;
    // The count is of pieces, not bytes: 86 times a character of three bytes gives a name of 258
    // bytes.
    for (size_t i = 0; i < times; ++i) result += piece;
    return result;
}

/// The errno of each way to bring a name into a folder, 0 where it was taken.
std::vector<int> ways_in(const fs::path& folder, const std::string& name) {
    std::vector<int> errors;
    const int created = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    // errno is read before the close below, which could overwrite it.
    errors.push_back(created < 0 ? errno : 0);
    if (created >= 0) ::close(created);
    // The folder gets a "d" after the name, so that it does not clash with the file just made. It
    // is therefore one byte longer, which matters at the limit: a name of 255 bytes is taken as a
    // file, but its folder has 256 and is refused.
    errors.push_back(::mkdir((folder / (name + "d")).c_str(), 0755) == 0 ? 0 : errno);
    // Needs a file "source" in the folder. Where the create worked, this replaces the empty file
    // it made and uses up the source; where the name is refused, the source stays.
    errors.push_back(::rename((folder / "source").c_str(), (folder / name).c_str()) == 0 ? 0 : errno);
    return errors;
}

TEST_F(PosixView, RefusesNamesThatTheIndexCouldNotHoldAndKeepsTheFolderWhole) {
    TAVIK_REQUIRE_FUSE();
    TestMount test(home.path());
    const struct {
        std::string name;
        // Expected from create, mkdir and rename alike. The bytes 0xff and 0xfe occur in no UTF-8
        // text, so that name fails for its encoding and not for its length.
        int error;
    } cases[] = {
        {repeated("x", 300), ENAMETOOLONG},
        {repeated("文", 86), ENAMETOOLONG},  // 258 bytes
        {"\xff\xfe.txt", EILSEQ},
    };
    for (const auto& [name, error] : cases) {
        // Each round is refused and leaves the source in place, and the one from the last round is
        // what the name of 255 bytes receives after the loop.
        must(write_file_atomically(test.view / "source", "moved"));
        EXPECT_EQ(ways_in(test.view, name), (std::vector<int>{error, error, error})) << name.size();
    }
    // 255 bytes fit: 85 characters of three bytes.
    EXPECT_EQ(ways_in(test.view, repeated("文", 85)), (std::vector<int>{0, ENAMETOOLONG, 0}));
    struct stat status {};
    // A mere look at a name too long must say so too, and not that the file is missing.
    EXPECT_EQ(::stat((test.view / repeated("y", 256)).c_str(), &status), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    test.stop();

    const auto report = must(folder_lock::verify_volume(volume_test_key(), "v", test.cipher, nullptr));
    EXPECT_TRUE(report.healthy);
    test.start();
    // The content is the source's, so the rename did replace the empty file, and the longest name
    // survives a new mount.
    EXPECT_EQ(must(read_file(test.view / repeated("文", 85))), "moved");
}

}  // namespace
}  // namespace tavik::test

namespace tavik::test {
namespace {

int64_t ns_of(const timespec& time) {
    // Widened before the multiplication, so that the product is computed in 64 bits: 1 s and 500
    // ns give 1,000,000,500.
    return int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

// Compared as a whole, so a test that expects equality across a mount also covers the access and
// change times and the link count.
struct Seen {
    int64_t modified = 0, accessed = 0, changed = 0;
    uint32_t mode = 0;
    nlink_t links = 0;
    bool operator==(const Seen&) const = default;
};

// GoogleTest finds this by its name and prints a failed comparison with it. The mode is in octal,
// and the stream goes back to decimal for the links.
void PrintTo(const Seen& seen, std::ostream* out) {
    *out << "m " << seen.modified << " a " << seen.accessed << " c " << seen.changed << " mode " << std::oct
         << seen.mode << std::dec << " links " << seen.links;
}

Seen seen(const fs::path& path) {
    struct stat status {};
    // Throws instead of returning zeros, since two missing paths would otherwise compare as equal.
    // The mask below drops the file type and keeps the permission, set-id and sticky bits.
    if (::lstat(path.c_str(), &status) != 0) throw std::runtime_error(path.native());
    return {ns_of(status.st_mtim), ns_of(status.st_atim), ns_of(status.st_ctim), status.st_mode & 07777,
            status.st_nlink};
}

TEST_F(PosixView, WhileTheKernelKeepsNamesAndAttributesEachChangeIsSeenByTheNextLookAtOnce) {
    TAVIK_REQUIRE_FUSE();
    TestMount test(home.path());
    // Each line changes something and looks straight after, in one process, while what the kernel kept is fresh.
    const struct {
        const char* line;
        const char* shown;
    } cases[] = {
        {"printf abc > f && stat -c '%s %a %h' f", "3 644 1\n"},
        {"printf defgh >> f && stat -c %s f", "8\n"},
        {"truncate -s 2 f && stat -c %s f", "2\n"},
        {": > f && stat -c %s f", "0\n"},
        {"chmod 600 f && stat -c %a f", "600\n"},
        {"mkdir d && mkdir d/e && stat -c %h d", "3\n"},
        {"rmdir d/e && stat -c %h d", "2\n"},
        {"mv f d/g && { stat f 2>/dev/null || stat -c %a d/g; }", "600\n"},
        {"printf xy > h && mv h d/g && stat -c %s d/g", "2\n"},
        {"rm d/g && { stat d/g 2>/dev/null || echo gone; }", "gone\n"},
        {"mv d e && { stat d 2>/dev/null || stat -c %h e; }", "2\n"},
        {"exec 3>e/open && rm e/open && stat -L -c %h /proc/self/fd/3", "0\n"},
        // A rewrite gives the file a blob of its own, and keeps its inode number, in a listing too.
        {"printf abc > i && a=$(stat -c %i i) && printf longer > i && b=$(stat -c %i i) && "
         "c=$(ls -i | sed -n 's/^ *\\([0-9]*\\) i$/\\1/p') && [ $a = $b ] && [ $b = $c ] && cat i",
         "longer"},
    };
    // The lines run in order on one view and lean on each other: f has 3 bytes, then 3 + 5 = 8,
    // and later becomes d/g. A folder counts 2 links and one more for each subfolder, so d shows 3
    // while it holds e.
    for (const auto& [line, shown] : cases) EXPECT_EQ(shell_in(test.view, line), shown) << line;
    // A time set is seen as set, and a write after it moves it again.
    EXPECT_EQ(shell_in(test.view, "touch -d '2001-02-03 04:05:06.5' e/t && stat -c %y e/t"),
              shell_in(home.path(), "touch -d '2001-02-03 04:05:06.5' t && stat -c %y t"));
    // %Y prints whole seconds, and 981173106 is 2001-02-03 04:05:06 in UTC, the time set above
    // without its half second.
    EXPECT_NE(shell_in(test.view, "echo more >> e/t && stat -c %Y e/t"), "981173106\n");
}

TEST_F(PosixView, AFoldersTimesMoveWhenANameInItComesOrGoesAndStayAcrossAMount) {
    TAVIK_REQUIRE_FUSE();
    TestMount test(home.path());
    shell_in(test.view, "mkdir -p sub other && touch sub/kept");
    const struct {
        const char* line;
        // The folders whose times must move, "." being the root of the view. A move between
        // folders changes both.
        std::vector<const char*> moved;
    } cases[] = {
        {"touch sub/new", {"sub"}},   {"mkdir sub/inner", {"sub"}},         {"rm sub/new", {"sub"}},
        {"rmdir sub/inner", {"sub"}}, {"mv sub/kept sub/renamed", {"sub"}}, {"mv sub/renamed other/", {"sub", "other"}},
        {"touch top", {"."}},         {"mv top other/", {".", "other"}},
    };
    for (const auto& [line, moved] : cases) {
        SCOPED_TRACE(line);
        std::vector<Seen> before;
        // Taken before the command runs. The comparison below is strict, so a time that merely
        // stayed the same fails.
        for (const auto* folder : moved) before.push_back(seen(test.view / folder));
        shell_in(test.view, line);
        for (size_t i = 0; i < moved.size(); ++i) {
            const auto after = seen(test.view / moved[i]);
            EXPECT_GT(after.modified, before[i].modified) << moved[i];
            EXPECT_GT(after.changed, before[i].changed) << moved[i];
        }
    }
    const auto sub = seen(test.view / "sub");
    test.stop();
    test.start();
    // The change time is compared too, and no program can set that back, so the volume itself must
    // have kept it.
    EXPECT_EQ(seen(test.view / "sub"), sub);

    // What git's untracked cache relies on: a new file in a folder that it saw empty is found. The folder is made
    // older than the index, so that the cache is trusted.
    shell_in(test.view,
             "touch -d 2000-01-01 sub && git init -q . && git config core.untrackedCache true && "
             "git update-index --untracked-cache && git status --porcelain >/dev/null && "
             "git status --porcelain >/dev/null");
    // By now sub is empty, its last file having moved to other. Its time goes from the year 2000
    // to the present, which tells git that its cached view of the folder is stale.
    shell_in(test.view, "touch sub/found");
    EXPECT_THAT(shell_in(test.view, "git status --porcelain"), ::testing::HasSubstr("?? sub/"));
}

TEST_F(PosixView, KeepsNanosecondsAndTheThreeTimesApartAsMakeAndTouchUseThem) {
    TAVIK_REQUIRE_FUSE();
    TestMount test(home.path());
    shell_in(test.view, "printf 'out: in\\n\\tcp in out\\n' > Makefile && echo a > in && echo old > out");
    // Within one second, the source after the target: only nanoseconds tell them apart.
    shell_in(test.view, "touch -d '2021-03-04 05:06:01.1' out && touch -d '2021-03-04 05:06:01.9' in");
    EXPECT_EQ(seen(test.view / "in").modified % 1'000'000'000, 900'000'000);
    // The target is at .1 and the source at .9 of the same second. With whole seconds they would
    // be equal, and make would find nothing to do.
    EXPECT_THAT(shell_in(test.view, "make"), ::testing::HasSubstr("cp in out"));
    EXPECT_THAT(shell_in(test.view, "make"), ::testing::HasSubstr("up to date"));

    shell_in(test.view, "touch -a -d '2020-01-01 00:00:00.25' in");
    const auto set = seen(test.view / "in");
    // 1577836800 is midnight of 2020-01-01 in UTC, so the shell's touch has to read its dates as
    // UTC.
    EXPECT_EQ(set.accessed, ns_of({1577836800, 250'000'000}));
    EXPECT_NE(set.modified, set.accessed);
    // Each changes the change time and leaves the access time.
    const struct {
        const char* line;
        // The path before and after the step differ only for the move, where the same file is
        // looked at under its new name.
        const char* before;
        const char* after;
    } steps[] = {
        {"chmod 640 in", "in", "in"},
        {"mv in in2", "in", "in2"},
        {"touch -m -d '2022-01-01' in2", "in2", "in2"},
    };
    for (const auto& [line, before_path, after_path] : steps) {
        SCOPED_TRACE(line);
        const auto before = seen(test.view / before_path);
        shell_in(test.view, line);
        const auto after = seen(test.view / after_path);
        EXPECT_GT(after.changed, before.changed);
        EXPECT_EQ(after.accessed, set.accessed);
    }
    const auto last = seen(test.view / "in2");
    EXPECT_EQ(last.mode, 0640u);
    test.stop();
    test.start();
    EXPECT_EQ(seen(test.view / "in2"), last);
}

TEST_F(PosixView, TheRootShowsTheFolderBeneathAndKeepsWhatChmodAndTouchSetThere) {
    TAVIK_REQUIRE_FUSE();
    const auto bare = home / "vault";
    // Made before the mount, which then covers this folder; the root must show the mode and time
    // given to it here.
    must(create_folders(bare));
    ASSERT_EQ(::chmod(bare.c_str(), 0755), 0);
    shell_in(home.path(), "touch -d '2020-05-06 07:08:09.5' vault");
    TestMount test(home.path());
    const auto shown = seen(test.view);
    EXPECT_EQ(shown.mode, 0755u);
    EXPECT_EQ(shown.modified, ns_of({1588748889, 500'000'000}));

    shell_in(test.view, "chmod 750 . && touch -d '2021-01-02 03:04:05.25' .");
    const auto changed = seen(test.view);
    EXPECT_EQ(changed.mode, 0750u);
    EXPECT_EQ(changed.modified, ns_of({1609556645, 250'000'000}));
    test.stop();
    // With the mount stopped this path is the folder itself again, so it shows that changes made
    // through the root were written to it.
    const auto beneath = seen(bare);
    EXPECT_EQ(beneath.mode, 0750u);
    EXPECT_EQ(beneath.modified, changed.modified);
}

TEST_F(PosixView, CountsAFoldersLinksByItsSubfoldersAndNoneForAnOpenFileWhoseNameWent) {
    TAVIK_REQUIRE_FUSE();
    TestMount test(home.path());
    shell_in(test.view, "mkdir -p a/b a/c && touch a/file");
    // 2 for the folder itself and one each for b and c; the file adds nothing. The root holds only
    // a, hence 3 below.
    EXPECT_EQ(seen(test.view / "a").links, 4u);
    EXPECT_EQ(seen(test.view / "a/b").links, 2u);
    EXPECT_EQ(seen(test.view).links, 3u);
    shell_in(test.view, "rmdir a/c");
    EXPECT_EQ(seen(test.view / "a").links, 3u);

    const UniqueFd held(::open((test.view / "a/file").c_str(), O_RDWR));
    ASSERT_TRUE(held);
    EXPECT_EQ(seen(test.view / "a/file").links, 1u);
    ASSERT_EQ(::unlink((test.view / "a/file").c_str()), 0);
    struct stat status {};
    // Asked through the descriptor, as no name leads to the file any more.
    ASSERT_EQ(::fstat(held.get(), &status), 0);
    EXPECT_EQ(status.st_nlink, 0u);
}

TEST_F(PosixView, AFolderMadeInASetGroupIdFolderInheritsTheBitAndAFileDoesNot) {
    TAVIK_REQUIRE_FUSE();
    TestMount test(home.path());
    shell_in(test.view,
             "mkdir shared && chmod 2755 shared && mkdir shared/inner shared/inner/deeper plain && "
             "touch shared/file");
    // The set-group-ID bit, 02000, on top of the usual 0755. The plain folder below, made in the
    // root, shows that the bit comes from the parent.
    EXPECT_EQ(seen(test.view / "shared/inner").mode, 02755u);
    EXPECT_EQ(seen(test.view / "shared/inner/deeper").mode, 02755u);
    EXPECT_EQ(seen(test.view / "shared/file").mode & 07000, 0u);
    EXPECT_EQ(seen(test.view / "plain").mode, 0755u);
    test.stop();
    test.start();
    EXPECT_EQ(seen(test.view / "shared/inner").mode, 02755u);
}

TEST_F(PosixView, AFullDiskAnswersNoSpaceToWritesFsyncAndCloseAndKeepsWhatWasThere) {
    TAVIK_REQUIRE_FUSE();
    SmallDisk disk(home / "small", 1 << 20);
    TAVIK_NEED_SMALL_DISK(disk);
    TestMount test(disk.path());
    const auto kept = patterned(200'000, 3);
    must(write_file_atomically(test.view / "kept.bin", kept));

    const int file = ::open((test.view / "large.bin").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(file, 0);
    const std::string block(64 << 10, 'x');
    size_t accepted = 0;
    int refusal = 0;
    // The bound ends the loop after 128 blocks if no write is refused; refusal then stays 0 and
    // the check below fails.
    while (accepted < (8u << 20)) {
        if (::write(file, block.data(), block.size()) < 0) {
            refusal = errno;
            break;
        }
        accepted += block.size();
    }
    EXPECT_EQ(refusal, ENOSPC) << "after " << accepted << " bytes";
    // Twice the size of the disk: some data may be held back before the refusal, but not without
    // limit.
    EXPECT_LT(accepted, size_t{2} << 20) << "the writes went on into memory";
    EXPECT_EQ(::fsync(file) == 0 ? 0 : errno, ENOSPC);
    // A program that checks only close must learn of the loss as well.
    EXPECT_EQ(::close(file) == 0 ? 0 : errno, ENOSPC);

    EXPECT_EQ(read_file(test.view / "kept.bin").value_or("<unreadable>"), kept);
    // Removing a file has to work even while the disk is full, or space could not be won back.
    EXPECT_TRUE(fs::remove(test.view / "large.bin"));
    test.stop();
    test.start();
    EXPECT_EQ(read_file(test.view / "kept.bin").value_or("<unreadable>"), kept);
}

TEST_F(PosixView, RefusesAFolderOrAMoveDeeperThanTheVolumeHoldsAndMovesNothing) {
    TAVIK_REQUIRE_FUSE();
    // The 6 is the depth limit: f below lies at 6 and is taken, g would lie at 7.
    TestMount test(home.path(), {}, 6);
    shell_in(test.view, "mkdir -p a/b/c/d/e/f x/y/z && touch x/y/z/file");
    EXPECT_EQ(::mkdir((test.view / "a/b/c/d/e/f/g").c_str(), 0755) == 0 ? 0 : errno, ENAMETOOLONG);
    // x would lie at 5 and z at 7.
    EXPECT_EQ(::rename((test.view / "x").c_str(), (test.view / "a/b/c/d/x").c_str()) == 0 ? 0 : errno, ENAMETOOLONG);
    EXPECT_TRUE(fs::exists(test.view / "x/y/z/file"));
    EXPECT_FALSE(fs::exists(test.view / "a/b/c/d/x"));
    // At 4 to 6 it fits, and back up again it always does.
    EXPECT_EQ(::rename((test.view / "x").c_str(), (test.view / "a/b/c/x").c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(::rename((test.view / "a/b/c/x").c_str(), (test.view / "x").c_str()), 0) << std::strerror(errno);
    test.stop();

    const auto report = must(folder_lock::verify_volume(volume_test_key(), "v", test.cipher, nullptr));
    EXPECT_TRUE(report.healthy);
    // Only the one file is counted, and the refused move left no second copy of it.
    EXPECT_EQ(report.checked_files, 1u);
    test.start();
    EXPECT_TRUE(fs::exists(test.view / "x/y/z/file"));
}

}  // namespace
}  // namespace tavik::test
