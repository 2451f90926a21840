/*
 * Encrypts files and folders in place into .tavik containers and restores them, checking what is
 * left on disk after success and after failure. A record returned by encryption is all that
 * decryption needs besides the key, so tests alter its fields to imitate moved or renamed
 * containers. Folders go through tar and so have no known size at the start, which is why their
 * disk-space tests differ from those of single files. The small-disk tests skip where such a disk
 * cannot be had, and they bound the time, as a stuck pipe would otherwise hang the run.
 */
#include "file_lock/single_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include "archive/extraction.h"
#include "archive/output_guard.h"
#include "base/random.h"
#include "encrypted_files/chunk_stream.h"
#include "encrypted_files/container.h"
#include "support/places.h"
#include "support/results.h"
#include "support/small_disk.h"

namespace tavik::test {
namespace {

using namespace encrypted_files;
using namespace file_lock;

class SingleFiles : public ::testing::Test {
protected:
    /// What a ledger row of the record holds, as the encryption workflow stores it.
    LockedFile encrypt(const fs::path& path) { return must(encrypt_path_in_place(key, path)); }

    TempHome home;
    // One key for the whole test, since a container opens only with the key that sealed it.
    const Secret key = Secret::random(32);
};

TEST_F(SingleFiles, EncryptsAFileInPlaceAndRestoresItWithItsMode) {
    const auto plain = home.write("docs/report.docx", std::string(100'000, 'r'));
    ::chmod(plain.c_str(), 0640);
    const auto record = encrypt(plain);
    EXPECT_EQ(record.cipher_path, (home / "docs/report.docx.tavik").native());
    EXPECT_EQ(record.original_name, "report.docx");
    EXPECT_EQ(record.size_bytes, 100'000);
    EXPECT_EQ(names_in(home / "docs"), std::vector<std::string>{"report.docx.tavik"}) << "no temporary is left";
    // The answer tells the two kinds of container apart: false for a file as here, true for a
    // folder.
    EXPECT_FALSE(must(check_cipher_magic(record.cipher_path)));

    // Restoring takes the container away once the plain file is back, as the listing below shows,
    // and answers the plain size.
    EXPECT_EQ(must(decrypt_locked_file(key, record)), 100'000);
    EXPECT_EQ(home.read("docs/report.docx"), std::string(100'000, 'r'));
    EXPECT_EQ(mode_of(plain), 0640);
    EXPECT_EQ(names_in(home / "docs"), std::vector<std::string>{"report.docx"});
}

TEST_F(SingleFiles, AnEmptyFileMakesAHeaderAlone) {
    const auto record = encrypt(home.write("empty", ""));
    // No contents means no chunks, so the container is exactly its header, and this must still
    // open as a valid file of 0 bytes.
    EXPECT_EQ(fs::file_size(record.cipher_path), container_header_size);
    EXPECT_EQ(must(decrypt_locked_file(key, record)), 0);
}

TEST_F(SingleFiles, RefusesWhatItCannotTakeWholeAndTouchesNothing) {
    const auto plain = home.write("a.txt", "secret");
    const auto linked = home / "link.txt";
    fs::create_symlink(plain, linked);
    const auto second_name = home / "second.txt";
    // Two names for one inode: encrypting one of them would leave the plaintext readable under the
    // other.
    fs::create_hard_link(home.write("hard.txt", "twice"), second_name);
    home.write("taken.txt", "x");
    home.write("taken.txt.tavik", "someone's");
    // Each path with the whole message expected for it. Building the table also writes
    // again.tavik, so that file exists by the time the loop runs.
    const struct {
        fs::path path;
        std::string refusal;
    } cases[] = {
        {linked, "参数无效: 这是一个符号链接，请直接加密它指向的文件: " + linked.native()},
        {second_name, "参数无效: 该文件有多个硬链接，加密后明文仍会留在别的名字下: " + second_name.native()},
        {home / "taken.txt", "参数无效: 同名密文已存在: " + (home / "taken.txt.tavik").native()},
        {home.write("again.tavik", "x"), "参数无效: 该文件已经是 Tavik 密文，无需重复加密"},
        {home / "missing", "参数无效: 不是文件: " + (home / "missing").native()},
    };
    for (const auto& [path, refusal] : cases) {
        SCOPED_TRACE(path.native());
        EXPECT_EQ(failure_of(encrypt_path_in_place(key, path)), refusal);
    }
    // Nothing was changed by the refusals: the plain files, the container that was in the way and
    // the link's neighbourhood are as before.
    EXPECT_EQ(home.read("a.txt"), "secret");
    EXPECT_EQ(home.read("second.txt"), "twice");
    EXPECT_EQ(home.read("taken.txt.tavik"), "someone's");
    EXPECT_FALSE(path_exists_or_link(home / "link.txt.tavik"));
}

TEST_F(SingleFiles, AContainerCutAtAChunkBoundaryFailsAgainstTheLedgerSize) {
    const auto record = encrypt(home.write("big.bin", std::string(3 * chunk_plaintext_size + 10, 'b')));
    // The container had three full chunks and a fourth of 10 bytes. Keeping the header and two
    // full chunks puts the cut between chunks, so what remains is made up of whole, undamaged
    // ones.
    fs::resize_file(record.cipher_path, container_header_size + 2 * full_chunk_size);
    EXPECT_THAT(failure_of(decrypt_locked_file(key, record)), ::testing::StartsWith("文件夹加密失败: "));
    EXPECT_FALSE(path_exists_or_link(home / "big.bin")) << "no short file is left";
    EXPECT_EQ(names_in(home.path()), std::vector<std::string>{"big.bin.tavik"});
}

TEST_F(SingleFiles, DecryptingRefusesATargetThatExists) {
    const auto record = encrypt(home.write("a.txt", "mine"));
    home.write("a.txt", "newer");
    EXPECT_EQ(failure_of(decrypt_locked_file(key, record)),
              "参数无效: 目标文件已存在，请先处理: " + (home / "a.txt").native());
    EXPECT_EQ(home.read("a.txt"), "newer");
    // The container has to outlive the refusal, because it is the only copy of "mine" left.
    EXPECT_TRUE(is_file(record.cipher_path));
}

TEST_F(SingleFiles, FoldersTravelAsTarStreamsWhateverTheirNames) {
    // Names that a tar command line could misread: a leading -- looks like an option, and bsdtar
    // takes @name as an archive to include. Spaces and non-ASCII letters are tried as well.
    for (const std::string name : {"Photos", "--version", "@a", "照片 2026"}) {
        SCOPED_TRACE(name);
        home.write(name + "/deep/er/one.txt", "1");
        home.write(name + "/two.txt", std::string(40'000, '2'));
        const auto record = encrypt(home / name);
        EXPECT_FALSE(path_exists_or_link(home / name));
        EXPECT_TRUE(must(check_cipher_magic(record.cipher_path)));
        // For a folder the recorded size is that of the tar stream, which adds headers and padding
        // to the 40,001 bytes of contents.
        EXPECT_GT(record.size_bytes, 40'000);

        must(decrypt_locked_file(key, record));
        EXPECT_EQ(home.read(name + "/deep/er/one.txt"), "1");
        EXPECT_EQ(home.read(name + "/two.txt"), std::string(40'000, '2'));
        EXPECT_FALSE(path_exists_or_link(record.cipher_path));
    }
}

TEST_F(SingleFiles, RefusesAFolderWhoseFileHasANameOutsideIt) {
    home.write("album/inside.jpg", "shared");
    // The inode now has two names and only one of them lies in the album, so encrypting the folder
    // would leave the picture in plain sight.
    fs::create_hard_link(home / "album/inside.jpg", home / "elsewhere.jpg");
    EXPECT_EQ(
        failure_of(encrypt_path_in_place(key, home / "album")),
        "参数无效: 文件夹里的文件在别处还有硬链接，加密后明文仍会留在那里: " + (home / "album/inside.jpg").native());
    EXPECT_FALSE(path_exists_or_link(home / "album.tavik"));
    fs::create_hard_link(home / "album/inside.jpg", home / "album/again.jpg");
    // The link count goes from 2 to 3 with again.jpg and back to 2 here. It is the same count that
    // was refused above, so the decision must rest on how many of the names lie inside the folder,
    // not on the count alone.
    fs::remove(home / "elsewhere.jpg");
    // Links within the folder go with it.
    EXPECT_TRUE(encrypt_path_in_place(key, home / "album"));
    EXPECT_FALSE(path_exists_or_link(home / "album"));
}

TEST_F(SingleFiles, ARenamedFolderContainerNeverWritesIntoTheFolderItsStreamNames) {
    home.write("Photos/new.jpg", "encrypted");
    const auto record = encrypt(home / "Photos");
    home.write("Photos/mine.jpg", "made since");
    const auto renamed = home / "Holiday.tavik";
    // The stream inside still calls its folder Photos, and a folder of that name exists again with
    // a newer file in it. Unpacking by the stream's own name would mix the two.
    fs::rename(record.cipher_path, renamed);

    auto moved = record;
    moved.cipher_path = renamed;
    // The record's name decides where the folder lands, whatever name the stream carries.
    moved.original_name = "Holiday";
    must(decrypt_locked_file(key, moved));
    EXPECT_EQ(home.read("Holiday/new.jpg"), "encrypted");
    EXPECT_EQ(names_in(home / "Photos"), std::vector<std::string>{"mine.jpg"});
    EXPECT_EQ(names_in(home.path()), (std::vector<std::string>{"Holiday", "Photos"})) << "no private sibling is left";
}

// The container is written in blocks of 1 MiB: a folder beyond that leaves tar blocked on its full output pipe once
// the container cannot be written, and the run must end tar rather than wait for it.
TEST_F(SingleFiles, AFullDiskFailsAFolderPromptlyAndKeepsIt) {
    SmallDisk disk(home / "disk", 2 << 20);
    TAVIK_NEED_SMALL_DISK(disk);
    const auto photos = disk / "photos";
    fs::create_directories(photos);
    // 1.5 MiB on a disk of 2 MiB leaves about half a MiB, so a container of the same size cannot
    // fit beside the folder.
    const auto bytes = random_bytes(1536 << 10);
    must(write_file_atomically(photos / "big.raw", bytes));

    // A folder's size is known only once tar has streamed it: the writing stops at the floor.
    LowestRoom lowest(disk.path());
    // The time limit is part of the check: if tar were waited for while blocked on its pipe, this
    // would never return.
    const auto failure = finishes_within(10s, [&] { return failure_of(encrypt_path_in_place(key, photos)); });
    std::printf("a folder of 1.5 MiB sealed on a 2 MiB disk: %.2f MiB free at the least: %s\n", lowest.mib(),
                failure.c_str());
    // The room is read while the run's staging folder, with its proof of being ours, still takes a few blocks.
    const auto after = archive::room_of(disk.path())->available;
    constexpr uint64_t staging_blocks = 16 << 10;
    std::vector<std::string> allowed;
    // The message quotes the room at the moment of stopping, which is slightly less than the room
    // left after cleaning up. Stepping by 1 KiB through the 16 KiB below that gives 17 possible
    // texts, and one of them has to match.
    for (uint64_t room = after - staging_blocks; room <= after; room += 1 << 10) {
        allowed.push_back(
            fmt::format("{} 所在的磁盘快满了（只剩 {}），已停止加密", disk.path().native(), archive::size_text(room)));
    }
    EXPECT_THAT(allowed, testing::Contains(failure)) << "room after the run: " << after;
    EXPECT_EQ(must(read_file(photos / "big.raw")), bytes);
    EXPECT_EQ(names_in(disk.path()), std::vector<std::string>{"photos"}) << "no container or staging file is left";
}

// A sparse file of 1 TiB ran the disk down to nothing before the write failed.
TEST_F(SingleFiles, NeitherSealingNorRestoringAFileRunsItsDiskBelowTheFloor) {
    if (const auto refusal = own_mount_namespace()) GTEST_SKIP() << *refusal;
    const auto restored = random_bytes(3 << 20);
    // Sealed in the home folder before the small disk exists, so that the restore further down has
    // a container from elsewhere to work on.
    const auto record = encrypt(home.write("kept.raw", restored));
    SmallDisk disk(home / "disk", 16 << 20);
    TAVIK_NEED_SMALL_DISK(disk);
    // Claims 1 TiB but takes up hardly any blocks, so it fits on a disk of 16 MiB.
    const auto huge = disk.sparse_file("huge.img", uint64_t{1} << 40);
    // Runs the work under a time limit and returns its failure text with the least free room seen
    // meanwhile, in MiB. The watcher has to exist before the work starts, or the low point could
    // be missed.
    const auto timed = [&](const char* what, auto work) {
        LowestRoom lowest(disk.path());
        const auto started = std::chrono::steady_clock::now();
        auto failure = finishes_within(60s, work);
        const auto least = lowest.mib();
        std::printf("%s: %.2f s, %.2f MiB free at the least: %s\n", what,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), least,
                    failure.c_str());
        return std::pair(failure, least);
    };

    const auto sealed = timed("a 1 TiB sparse file sealed on a 16 MiB disk", [&] {
                            return failure_of(encrypt_path_in_place(key, huge));
                        }).first;
    // A single file's size is known up front, so the refusal compares the needed size with the
    // room. 1 TiB is 1024 GiB, and the container's overhead shows only after the point.
    EXPECT_THAT(sealed, ::testing::StartsWith("加密后有 1024."));
    EXPECT_THAT(sealed, ::testing::HasSubstr(fmt::format("，{} 所在的磁盘只剩 ", disk.path().native())));
    EXPECT_EQ(names_in(disk.path()), std::vector<std::string>{"huge.img"});

    // A folder's size shows only as tar streams it: the writing stops as the disk comes near its floor.
    const auto photos = disk / "photos";
    fs::create_directories(photos);
    const auto bytes = random_bytes(10 << 20);
    must(write_file_atomically(photos / "big.raw", bytes));
    // Converted to MiB so that it compares with the figure that the watcher returns.
    const auto floor = static_cast<double>(archive::room_of(disk.path())->floor()) / (1 << 20);
    const auto [stopped, least] = timed("a folder of 10 MiB sealed on the 6 MiB left",
                                        [&] { return failure_of(encrypt_path_in_place(key, photos)); });
    EXPECT_THAT(stopped, ::testing::StartsWith(fmt::format("{} 所在的磁盘快满了（只剩 ", disk.path().native())));
    EXPECT_THAT(stopped, ::testing::EndsWith("），已停止加密"));
    EXPECT_EQ(must(read_file(photos / "big.raw")), bytes);
    EXPECT_EQ(names_in(disk.path()), (std::vector<std::string>{"huge.img", "photos"}));
    EXPECT_GE(least, floor) << "the floor is never passed";

    disk.fill_leaving(2 << 20);
    const auto opened =
        timed("3 MiB restored onto 2 MiB of room", [&] {
            // Decryption is told the plain size, so it can refuse 3 MiB on 2 MiB of room with a
            // message that names the size, unlike the folder above.
            return failure_of(decrypt_to_temp(key, record.cipher_path, disk / "kept.raw", restored.size()));
        }).first;
    EXPECT_THAT(opened, ::testing::StartsWith("解密后有 3.0 MB，"));
    EXPECT_EQ(names_in(disk.path()), (std::vector<std::string>{"filler", "huge.img", "photos"}));
    // The failed restore used the same container; opening it into the home folder proves that it
    // was neither removed nor damaged.
    EXPECT_EQ(must(decrypt_locked_file(key, record)), restored.size()) << "the container is kept";
}

TEST_F(SingleFiles, AFolderRestoredOntoAFullDiskFailsPromptlyAndKeepsItsContainer) {
    home.write("album/big.raw", random_bytes(300 << 10));
    auto record = encrypt(home / "album");
    SmallDisk disk(home / "disk", 256 << 10);
    TAVIK_NEED_SMALL_DISK(disk);
    // Copied out under another name, with the record pointed at the copy and its parent folder set
    // to the small disk: the container is read from one place and restored to another. The refresh
    // brings the record's dependent paths into line with the changed fields.
    fs::copy_file(record.cipher_path, home / "kept.tavik");
    record.cipher_path = (home / "kept.tavik").native();
    record.parent_dir = disk.path().native();
    refresh_locked_file_paths(record);

    // The album holds 300 KiB and the disk 256 KiB, so unpacking breaks off partway and has to
    // clean up what it had written.
    const auto failure = finishes_within(10s, [&] { return failure_of(decrypt_locked_file(key, record)); });
    EXPECT_THAT(failure, ::testing::StartsWith("解包目录失败: "));
    EXPECT_TRUE(is_file(home / "kept.tavik"));
    EXPECT_EQ(names_in(disk.path()), std::vector<std::string>{}) << "nothing half restored is left";
}

}  // namespace
}  // namespace tavik::test
