/*
 * Checks that a folder's index comes back unchanged from its sealed file, that damaged or foreign
 * files are refused, and that the in-memory cache never hides what a test wants to see. Tests
 * write an index through save_dir_index, or plant one with seal_json, which goes around the cache.
 * The cache outlives a single test, so a check of what is on disk calls clear_dir_index_cache
 * first. The last test decodes a stored JSON file directly, with no key or cache involved.
 */
#include "folder_lock/volume/dir_index.h"

#include <sys/stat.h>

#include <thread>

#include "encrypted_files/container.h"
#include "folder_lock/test_volume.h"
#include "support/programs.h"

namespace tavik::test {
namespace {

using namespace folder_lock;

const Secret key = volume_test_key();

// Seals whatever text it is given without parsing it, so malformed records can be planted too. A
// cached index of the same folder goes stale by this, which the cache test relies on.
void seal_json(const fs::path& folder, std::string_view json, const Secret& with = key) {
    std::string sealed;
    must(encrypted_files::write_cipher_bytes(with, encrypted_files::directory_index_payload, json, sealed));
    must(create_private_folders(folder));
    must(write_file_atomically(folder / index_file_name, sealed));
}

// Clears the cache first, because callers rewrite the same folder's file and would otherwise get
// the answer of an earlier load.
std::string load_failure(const fs::path& folder) {
    clear_dir_index_cache();
    const auto loaded = load_dir_index(key, folder);
    return loaded ? "loaded" : loaded.error().message();
}

TEST(DirIndex, SavesAndReadsBackEntriesInTheirOrderWithCaseTwinsApart) {
    const TempHome home;
    const auto folder = home / "volume/sub";
    EXPECT_TRUE(must(load_dir_index(key, folder))->e.empty());  // No folder and no index: empty.

    DirIndex index;
    index.upsert({"makefile", "b1", DirEntryKind::File, 12, 1700000000, 1600000000, 0755});
    index.upsert({"Makefile", "b2", DirEntryKind::File, 7, -1, 0, std::nullopt});
    index.upsert({"a\\b", "d1", DirEntryKind::Dir});
    // Same name as the first entry, so it replaces that one where it stands: the count stays 3 and
    // "Makefile" is still e[1] below.
    index.upsert({"makefile", "b3", DirEntryKind::File, 13});
    must(save_dir_index(key, folder, index));
    EXPECT_EQ(index.e.size(), 3);
    EXPECT_EQ(index.find("makefile")->i, "b3");
    EXPECT_EQ(index.find("Makefile")->i, "b2");
    EXPECT_EQ(index.find("MAKEFILE"), nullptr);

    clear_dir_index_cache();
    EXPECT_EQ(must(load_dir_index_copy(key, folder)).e, index.e);
    EXPECT_FALSE(fs::exists(folder / index_staging_name));
    // Compact, every key in order, the mode only where it is known.
    EXPECT_EQ(encode_dir_index({1, {index.e[1], index.e[2]}}),
              R"({"v":1,"e":[{"n":"Makefile","i":"b2","k":"file","s":7,"m":-1,"c":0},)"
              R"({"n":"a\\b","i":"d1","k":"dir","s":0,"m":0,"c":0}]})");
    const auto sealed = must(read_file(folder / index_file_name));
    // The explicit length 2 keeps the NUL byte, at which a plain C string would end. The flags'
    // low byte comes first.
    EXPECT_EQ(sealed.substr(10, 2), std::string("\x01\x00", 2));  // Header flags 1.
}

TEST(DirIndex, ReadsEveryFormThatItsRecordAllowsAndRefusesTheRest) {
    const TempHome home;
    // `result` is "loaded" or a piece of the message that must name the cause. The accepted rows
    // show that numbers may be absent, unknown keys are skipped, a kind may be an object holding
    // null, and records may be arrays in field order.
    const struct {
        std::string json, result;
    } cases[] = {
        {R"({"v":1,"e":[{"n":"a","i":"x","k":"file"}]})", "loaded"},
        {R"({"v":1,"e":[{"n":"a","i":"x","k":{"dir":null},"later":true}],"more":1})", "loaded"},
        {R"([1,[["a","x","file",3,0,0,null]]])", "loaded"},
        {R"({"v":2,"e":[]})", "目录索引版本不支持: 2（本版本支持 1）"},
        {R"({"v":1,"e":[{"n":"a","i":"x","k":"link"}]})", "link"},
        {R"({"v":1,"e":[{"n":"a","i":"x","k":"file","s":-1}]})", "-1"},
        {R"({"v":1,"e":[{"n":"a","i":"x","k":"file","m":1.5}]})", "1.5"},
        {R"({"v":1,"e":[{"n":"a","k":"file"}]})", "missing field `i`"},
        {R"({"v":1,"v":1,"e":[]})", "duplicate field `v`"},
        {R"({"v":1,"e":[]} x)", "trailing"},
    };
    for (const auto& [json, result] : cases) {
        SCOPED_TRACE(json);
        seal_json(home / "f", json);
        const auto failure = load_failure(home / "f");
        if (result == "loaded") {
            EXPECT_EQ(failure, "loaded");
        } else {
            EXPECT_THAT(failure, ::testing::StartsWith(
                                     fmt::format("文件夹加密失败: 目录索引损坏 [{}]: ", (home / "f").native())));
            EXPECT_THAT(failure, ::testing::HasSubstr(result));
        }
    }
    // A sound file under another key reports the same damage as a broken one.
    seal_json(home / "f", R"({"v":1,"e":[]})", volume_test_key('w'));
    EXPECT_THAT(load_failure(home / "f"), ::testing::HasSubstr("目录索引损坏"));
    auto sealed = must(read_file(home / "f" / index_file_name));
    // The header takes 76 bytes, so this cut leaves it whole and ends 4 bytes into the first
    // chunk.
    must(write_file_atomically(home / "f" / index_file_name, sealed.substr(0, 80)));
    EXPECT_THAT(load_failure(home / "f"), ::testing::HasSubstr("目录索引损坏"));
    // An index that can't be read is the file system's failure, not damage.
    fs::remove(home / "f" / index_file_name);
    // A missing file would load as an empty index, so a directory takes its place: it exists, yet
    // can't be read as a file.
    fs::create_directory(home / "f" / index_file_name);
    EXPECT_THAT(load_failure(home / "f"), ::testing::StartsWith("IO 错误: "));
}

TEST(DirIndex, AFailedSaveKeepsTheOldIndex) {
    const TempHome home;
    const auto folder = home / "f";
    must(save_dir_index(key, folder, {1, {{"old", "x", DirEntryKind::File}}}));
    // A folder where the staging file goes makes the write fail before anything is renamed.
    fs::create_directory(folder / index_staging_name);
    EXPECT_FALSE(save_dir_index(key, folder, {1, {{"new", "y", DirEntryKind::File}}}));
    fs::remove(folder / index_staging_name);
    EXPECT_EQ(load_failure(folder), "loaded");
    // load_failure has just dropped the cache and read the file, so this entry comes from the disk
    // and not from memory.
    EXPECT_NE(must(load_dir_index(key, folder))->find("old"), nullptr);
    must(save_dir_index(key, folder, {1, {{"new", "y", DirEntryKind::File}}}));
    // The load above cached the index with "old", so finding "new" without clearing shows that a
    // save also renews what later loads see.
    EXPECT_NE(must(load_dir_index(key, folder))->find("new"), nullptr);
}

TEST(DirIndex, KeepsTheLast512FoldersAndNeverServesAnotherKeysIndex) {
    const TempHome home;
    clear_dir_index_cache();
    // Loaded from folders without an index, which costs no disk flush.
    for (int n = 0; n <= 512; ++n) must(load_dir_index(key, home / std::to_string(n)));
    // Folder 0 was evicted by the 513th: its new file is read. Folder 1 is still served from memory.
    seal_json(home / "0", R"({"v":1,"e":[{"n":"fresh","i":"x","k":"file"}]})");
    seal_json(home / "1", R"({"v":1,"e":[{"n":"fresh","i":"x","k":"file"}]})");
    // The file now holds one entry, so size 0 proves that memory answered. This comes before
    // folder 0, whose load into the full cache would push out the oldest folder, by then folder 1.
    EXPECT_EQ(must(load_dir_index(key, home / "1"))->e.size(), 0);
    EXPECT_EQ(must(load_dir_index(key, home / "0"))->e.size(), 1);
    // Another volume at the same path, under another key, is read from disk.
    seal_json(home / "1", R"({"v":1,"e":[]})", volume_test_key('w'));
    EXPECT_EQ(must(load_dir_index(volume_test_key('w'), home / "1"))->e.size(), 0);
    // Folder 0 was cached with one entry by the load above. Without this call, that entry could
    // still be served after the folder is gone.
    forget_cached_indexes_below(home / "0");
    fs::remove_all(home / "0");
    EXPECT_TRUE(must(load_dir_index(key, home / "0"))->e.empty());
}

TEST(DirIndex, WritersOfOneFolderTakeTurnsAndLoseNothing) {
    const TempHome home;
    const auto folder = home / "f";
    std::vector<std::jthread> writers;
    for (int n = 0; n < 8; ++n) {
        writers.emplace_back([&, n] {
            const auto mutex = must(dir_index_lock(folder));
            // Held from the load to the save. Otherwise two writers could start from the same
            // index, and the later save would drop the other's entry.
            const std::lock_guard lock(*mutex);
            auto index = must(load_dir_index_copy(key, folder));
            index.upsert({std::to_string(n), new_blob_id(), DirEntryKind::File});
            must(save_dir_index(key, folder, index));
            record_dir_index_update();
        });
    }
    // Destroying a jthread joins it, so every save is done before the count.
    writers.clear();
    clear_dir_index_cache();
    EXPECT_EQ(must(load_dir_index(key, folder))->e.size(), 8);
}

TEST(DirIndex, BlobIdsAreVersion4UuidsInHex) {
    const auto id = new_blob_id();
    // 12 + 1 + 3 + 1 + 15 gives 32 digits without hyphens. The 4 is the version, and the digit
    // from 8 to b carries the variant bits.
    EXPECT_THAT(id, ::testing::MatchesRegex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"));
    EXPECT_NE(id, new_blob_id());
}

}  // namespace
}  // namespace tavik::test

namespace tavik::test {
namespace {

using namespace folder_lock;

TEST(DirIndex, ReadsTheFrozenIndexWithTimesToTheNanosecondAndOlderEntriesByTheirSeconds) {
    // Written when times to the nanosecond came in. Never regenerate it: indexes like it exist.
    const auto json = must(read_text_file(source_path("tests/folder_lock/frozen/index-with-times.json")));
    const auto index = must(decode_dir_index(json));
    ASSERT_EQ(index.e.size(), 3u);
    const auto& notes = index.e[0];
    EXPECT_EQ(modified_ns(notes), 1614834361900000000);
    EXPECT_EQ(accessed_ns(notes), 1577836800250000000);
    EXPECT_EQ(changed_ns(notes), 1640995200123456789);
    // An `mn` outside the second that `m` names was left by a writer that changed only `m`.
    EXPECT_EQ(modified_ns(index.e[1]), int64_t{1700000000} * nanoseconds_per_second);
    // Without the newer keys every time is the modification time, in whole seconds.
    const auto& sub = index.e[2];
    EXPECT_EQ(accessed_ns(sub), int64_t{1609556645} * nanoseconds_per_second);
    EXPECT_EQ(changed_ns(sub), accessed_ns(sub));
    // Reading must neither repair the stale `mn` nor add the newer keys to an older entry, or the
    // bytes would differ.
    EXPECT_EQ(encode_dir_index(index), json);

    DirEntry before_1970{"x", "y", DirEntryKind::File};
    set_modified_ns(before_1970, -1'500'000'000);
    // Seconds round down, not toward zero: -1.5 s is second -2 plus 500,000,000 ns, so the part
    // within the second is never negative.
    EXPECT_EQ(before_1970.m, -2);
    EXPECT_EQ(modified_ns(before_1970), -1'500'000'000);
}

}  // namespace
}  // namespace tavik::test
