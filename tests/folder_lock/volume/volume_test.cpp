#include "folder_lock/volume/volume.h"

#include "base/encoding.h"
#include "encrypted_files/recovery.h"
#include "folder_lock/test_volume.h"
#include "support/programs.h"

namespace tavik::test {
namespace {

using namespace folder_lock;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const Secret key = volume_test_key();

void cut(const fs::path& file, size_t length) {
    fs::resize_file(file, length);
}

void flip(const fs::path& file, size_t at) {
    auto bytes = must(read_file(file));
    bytes[at] ^= 0x40;
    must(write_file_atomically(file, bytes));
}

fs::path blob_of(const fs::path& root, std::initializer_list<std::string_view> path) {
    auto folder = root;
    for (const auto name : path) folder /= entry_named(key, folder, name).i;
    return folder;
}

class Volume : public ::testing::Test {
protected:
    Volume() {
        clear_dir_index_cache();
        write_volume_folder(key, root, files);
    }

    const TempHome home;
    const fs::path root = home / "notes.tvkvault";
    std::map<std::string, std::string> files{
        {"a.txt", "alpha"},
        {"big.bin", patterned(120000, 1)},
        {"cut.bin", patterned(70000, 2)},
        {"gone.txt", "soon gone"},
        {"docs/b.txt", "beta"},
        {"docs/flip.bin", patterned(100000, 3)},
        {"lost/x.txt", "inside a lost folder"},
    };
};

TEST_F(Volume, ASoundVolumeIsHealthyAndItsRepairMovesNothing) {
    const auto stats = must(volume_stats(key, root));
    EXPECT_EQ(std::tie(stats.files, stats.dirs, stats.bytes),
              std::make_tuple(uint64_t{7}, uint64_t{2}, uint64_t{5 + 120000 + 70000 + 9 + 4 + 100000 + 20}));
    for (const auto* reserved : {".tvkdir.tmp", ".tvk-recovery", ".tvk-decoy", "Desktop.INI", ".tvk-anything"}) {
        must(write_file_atomically(root / reserved, "x"));
    }
    std::vector<uint64_t> currents;
    const auto report = must(verify_volume(key, "f1", root, [&](const VolumeProgress& progress) {
        EXPECT_EQ(std::tie(progress.total, progress.phase), std::make_tuple(uint64_t{7}, VolumePhase::Verifying));
        currents.push_back(progress.current);
    }));
    EXPECT_EQ(dump_record(report),
              R"({"folderId":"f1","checkedFiles":7,"corrupted":[],"orphans":[],"missing":[],"healthy":true})");
    EXPECT_EQ(currents, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(dump_record(must(quarantine_dir(key, "f1", root, true, nullptr))),
              R"({"folderId":"f1","checkedFiles":7,"droppedMissing":[],"quarantinedCorrupted":[],)"
              R"("quarantinedOrphans":[],"quarantineDir":null})");
    EXPECT_FALSE(fs::exists(root / quarantine_folder_name));
}

TEST_F(Volume, ReportsCutFlippedMissingAndStrayBlobsAndRepairQuarantinesThem) {
    // Cut right after its second whole chunk: without the recorded size the rest would look complete.
    cut(blob_of(root, {"cut.bin"}), encrypted_files::container_header_size + 2 * encrypted_files::full_chunk_size);
    flip(blob_of(root, {"docs", "flip.bin"}),
         encrypted_files::container_header_size + 2 * encrypted_files::full_chunk_size + 100);
    fs::remove(blob_of(root, {"gone.txt"}));
    fs::remove_all(blob_of(root, {"lost"}));
    must(write_file_atomically(blob_of(root, {"docs"}) / "stray", "?"));

    const auto verified = must(verify_volume(key, "f1", root, nullptr));
    EXPECT_THAT(verified.corrupted, ElementsAre("cut.bin", "docs/flip.bin"));
    EXPECT_THAT(verified.missing, ElementsAre("gone.txt", "lost"));
    EXPECT_THAT(verified.orphans, ElementsAre("docs/stray"));
    EXPECT_EQ(verified.checked_files, 5);
    EXPECT_FALSE(verified.healthy);

    // Shallow, as a resume runs it: only what is gone or unreferenced.
    const auto shallow = must(quarantine_dir(key, "f1", root, false, nullptr));
    EXPECT_THAT(shallow.dropped_missing, ElementsAre("gone.txt", "lost"));
    EXPECT_THAT(shallow.quarantined_corrupted, IsEmpty());
    EXPECT_THAT(shallow.quarantined_orphans, ElementsAre("docs/stray"));

    const auto cut_blob = blob_of(root, {"cut.bin"});
    const auto repaired = must(quarantine_dir(key, "f1", root, true, nullptr));
    EXPECT_THAT(repaired.dropped_missing, IsEmpty());
    EXPECT_THAT(repaired.quarantined_corrupted, ElementsAre("cut.bin", "docs/flip.bin"));
    ASSERT_TRUE(repaired.quarantine_dir);
    EXPECT_TRUE(fs::exists(fs::path(*repaired.quarantine_dir) / cut_blob.filename()));
    EXPECT_NE(*repaired.quarantine_dir, *shallow.quarantine_dir);  // A folder of its own for each run.

    const auto after = must(verify_volume(key, "f1", root, nullptr));
    EXPECT_TRUE(after.healthy);
    EXPECT_EQ(after.checked_files, 3);
    EXPECT_EQ(must(volume_stats(key, root)).files, 3);
}

TEST_F(Volume, AFileEntryThatNamesAFolderIsDroppedAndTheFolderQuarantined) {
    auto index = must(load_dir_index_copy(key, root));
    const auto folder_id = index.find("docs")->i;
    index.upsert({"a.txt", folder_id, DirEntryKind::File, 5});
    std::erase_if(index.e, [](const DirEntry& entry) { return entry.n == "docs"; });
    must(save_dir_index(key, root, index));
    const auto repaired = must(quarantine_dir(key, "f1", root, true, nullptr));
    EXPECT_THAT(repaired.dropped_missing, ElementsAre("a.txt"));
    EXPECT_THAT(repaired.quarantined_orphans, ::testing::Contains(folder_id));
    EXPECT_TRUE(fs::is_directory(fs::path(*repaired.quarantine_dir) / folder_id));
}

TEST_F(Volume, AnotherReaderOpensItWithTheRecoveryKeyAlone) {
    const auto recovery = Secret::random(32);
    must(encrypted_files::write_recovery_blob(root / recovery_file_name,
                                              must(encrypted_files::seal_recovery_blob(recovery, key))));
    const auto read = must(parse_json(python_output("tests/folder_lock/read_volume.py",
                                                    {root.native(), encrypted_files::recovery_key_base32(recovery)})));
    for (const auto& [path, bytes] : files) {
        SCOPED_TRACE(path);
        EXPECT_EQ(hex_decode(*as_string(member(member(read, path), "hex"))).value_or(""), bytes);
        EXPECT_EQ(as_int(member(member(read, path), "mode")), 0640);
    }
    EXPECT_EQ(*as_string(member(member(read, "docs"), "kind")), "dir");
}

TEST(FrozenVolume, StaysReadableByUsAndByAnotherReader) {
    // Written by the first version under the volume key 'f' × 32, whose recovery file seals it under 'r' × 32.
    // Never regenerate it: volumes like it exist.
    const auto root = source_path("tests/folder_lock/frozen/volume-v1");
    const Secret frozen_key(std::string(32, 'f'));
    clear_dir_index_cache();
    EXPECT_TRUE(must(verify_volume(frozen_key, "frozen", root, nullptr)).healthy);
    const auto read = must(
        parse_json(python_output("tests/folder_lock/read_volume.py",
                                 {root.native(), encrypted_files::recovery_key_base32(Secret(std::string(32, 'r')))})));
    EXPECT_EQ(read.size(), 4);
    EXPECT_EQ(*as_int(member(member(read, "子目录/数据.bin"), "size")), 40000);
    EXPECT_EQ(hex_decode(*as_string(member(member(read, "子目录/数据.bin"), "hex"))).value_or(""), patterned(40000, 7));
    EXPECT_EQ(hex_decode(*as_string(member(member(read, "Makefile"), "hex"))).value_or(""), "all:\n");
    EXPECT_EQ(hex_decode(*as_string(member(member(read, "makefile"), "hex"))).value_or(""), "other\n");
}

}  // namespace
}  // namespace tavik::test
