#include "folder_lock/volume/journal.h"

#include "folder_lock/mount/volume_fs_records.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <set>

#include "folder_lock/test_volume.h"
#include "folder_lock/volume/restore.h"
#include "folder_lock/volume/volume.h"
#include "folder_lock/volume/volume_files.h"

// The journal as a power loss leaves it when nothing was synced: the kernel wrote a record and not all of what it
// names. Each case builds that state on disk, replays, and reads the volume back as its restore would.
namespace tavik::test {
namespace {

using namespace folder_lock;

const Secret key = volume_test_key();
constexpr std::string_view old_text = "what the file held before";

enum class Damage { None, Missing, Cut, Flipped };

std::string sealed(std::string_view plain) {
    std::string blob;
    must(encrypted_files::write_cipher_bytes(key, encrypted_files::plain_payload, plain, blob));
    return blob;
}

/// A blob as the kernel may have left it.
void write_blob(const fs::path& path, std::string_view plain, Damage damage) {
    auto blob = sealed(plain);
    if (damage == Damage::Missing) return;
    // At a chunk's end: only the size that the record gives tells it from a whole blob.
    if (damage == Damage::Cut) blob.resize(encrypted_files::container_chunk_offset(1));
    if (damage == Damage::Flipped) blob[blob.size() - 5] ^= 0x40;
    // Unsynced, as a program that never syncs leaves it.
    std::ofstream(path, std::ios::binary) << blob;
}

DirEntry file_entry(std::string name, std::string id, uint64_t size, int64_t modified) {
    return {std::move(name), std::move(id), DirEntryKind::File, size, modified, 1690000000, 0640};
}

// The steps as a mounted volume writes them.
using mount::detail::del;
using mount::detail::put;
using mount::detail::remove_object;
constexpr auto move = mount::detail::move_object;

/// Every file of the volume by its plain path, with its bytes, or why the volume does not read.
std::string read_back(const fs::path& cipher, const fs::path& target) {
    const auto restored = restore_volume_files(key, cipher, target, nullptr);
    if (!restored) return "unreadable: " + restored.error().message();
    std::set<std::string> items;
    for (const auto& item : fs::recursive_directory_iterator(target)) {
        const auto name = fs::relative(item.path(), target).generic_string();
        if (item.is_directory()) {
            items.insert(name + "/");
        } else {
            const auto bytes = must(read_file(item.path()));
            items.insert(fmt::format("{}={}", name, bytes.size() < 64 ? bytes : fmt::format("{} bytes", bytes.size())));
        }
    }
    std::string tree;
    for (const auto& item : items) tree += item + " ";
    return tree;
}

/// The quarantine's blobs and the records kept beside them.
std::pair<size_t, size_t> quarantined(const fs::path& cipher) {
    size_t blobs = 0;
    size_t records = 0;
    const auto quarantine = cipher / quarantine_folder_name;
    if (!fs::exists(quarantine)) return {0, 0};
    for (const auto& item : fs::recursive_directory_iterator(quarantine)) {
        if (!item.is_regular_file()) continue;
        if (item.path().filename() != journal_file_name) {
            ++blobs;
            continue;
        }
        const auto bytes = must(read_file(item.path()));
        for (size_t at = 0; at + 4 <= bytes.size();) {
            size_t length = 0;
            for (size_t i = 0; i < 4; ++i) length |= size_t(uint8_t(bytes[at + i])) << (8 * i);
            const auto plain =
                must(encrypted_files::read_cipher_bytes(key, std::string_view(bytes).substr(at + 4, length)));
            EXPECT_TRUE(parse_record<JournalRecord>(plain.expose()).has_value());
            ++records;
            at += 4 + length;
        }
    }
    return {blobs, records};
}

struct Case {
    std::string name;
    /// Builds the blobs and returns the records, given the old file's entry and the subfolder's id.
    std::function<std::vector<JournalRecord>(const fs::path& cipher, const DirEntry& old, const std::string& sub,
                                             Damage)>
        build;
    Damage damage;
    std::string tree;
    size_t quarantined_blobs;
    size_t kept_records;
};

/// A rewrite of the old file through a staged blob, then its rename: the rename applies to the version it has.
std::vector<JournalRecord> rewritten_then_renamed(const fs::path& cipher, const DirEntry& old, const std::string&,
                                                  Damage damage) {
    const auto text = patterned(70000, 3);
    write_blob(cipher / ".tvk-staging.1", text, damage);
    auto after = file_entry(old.n, old.i, text.size(), 1700000100);
    auto renamed = after;
    renamed.n = "renamed.txt";
    return {{{move(".tvk-staging.1", old.i), put("", after)}}, {{put("", renamed), del("", old.n)}}};
}

/// A rewrite as a mount writes it back now: a staged blob under an id of its own, the old blob kept until a sync. Then
/// its rename.
std::vector<JournalRecord> rewritten_anew_then_renamed(const fs::path& cipher, const DirEntry& old, const std::string&,
                                                       Damage damage) {
    const auto text = patterned(70000, 3);
    write_blob(cipher / ".tvk-staging.1", text, damage);
    auto after = file_entry(old.n, new_blob_id(), text.size(), 1700000100);
    auto renamed = after;
    renamed.n = "renamed.txt";
    return {{{move(".tvk-staging.1", after.i), put("", after), remove_object(old.i)}},
            {{put("", renamed), del("", old.n)}}};
}

/// A rewrite as a mount writes it back, then the file's move into the subfolder under `name`, then (when `renamed` is
/// given) its rename there: what the records after the rewrite did with the file holds whatever its blob holds.
std::vector<JournalRecord> rewrite_then_move(const fs::path& cipher, const DirEntry& old, const std::string& sub,
                                             Damage damage, const std::string& name, const std::string& renamed) {
    const auto text = patterned(70000, 3);
    write_blob(cipher / ".tvk-staging.1", text, damage);
    auto after = file_entry(old.n, new_blob_id(), text.size(), 1700000100);
    auto moved = after;
    moved.n = name;
    std::vector<JournalRecord> records{{{move(".tvk-staging.1", after.i), put("", after), remove_object(old.i)}},
                                       {{put(sub, moved), del("", old.n), move(after.i, sub + "/" + after.i)}}};
    if (!renamed.empty()) {
        auto again = moved;
        again.n = renamed;
        records.push_back({{put(sub, again), del(sub, moved.n)}});
    }
    return records;
}

/// The file moved into the subfolder first, then rewritten there.
std::vector<JournalRecord> moved_then_rewritten(const fs::path& cipher, const DirEntry& old, const std::string& sub,
                                                Damage damage) {
    const auto text = patterned(70000, 3);
    write_blob(cipher / ".tvk-staging.1", text, damage);
    auto moved = old;
    moved.n = "moved.txt";
    auto after = file_entry(moved.n, new_blob_id(), text.size(), 1700000100);
    return {{{put(sub, moved), del("", old.n), move(old.i, sub + "/" + old.i)}},
            {{move(".tvk-staging.1", sub + "/" + after.i), put(sub, after), remove_object(sub + "/" + old.i)}}};
}

/// A file of the subfolder rewritten, then the subfolder moved into a new folder: the records before the move name
/// the subfolder where it was. `moved_on_disk`: the move's rename reached the disk before the power loss.
std::vector<JournalRecord> rewrite_then_folder_moved(const fs::path& cipher, const std::string& sub, Damage damage,
                                                     bool moved_on_disk) {
    const auto kept = entry_named(key, cipher / sub, "kept.txt");
    const auto text = patterned(70000, 3);
    write_blob(cipher / ".tvk-staging.1", text, damage);
    auto after = file_entry(kept.n, new_blob_id(), text.size(), 1700000100);
    const DirEntry outer{"outer", new_blob_id(), DirEntryKind::Dir, 0, 1700000300, 0, 0700};
    must(create_private_folders(cipher / outer.i));
    DirEntry sub_entry = entry_named(key, cipher, "sub");
    if (moved_on_disk) fs::rename(cipher / sub, cipher / outer.i / sub);
    return {{{move(".tvk-staging.1", sub + "/" + after.i), put(sub, after), remove_object(sub + "/" + kept.i)}},
            {{put("", outer)}},
            {{put(outer.i, sub_entry), del("", "sub"), move(sub, outer.i + "/" + sub)}}};
}

/// The file's move into the subfolder reached the disk and its record did not: it comes back where the index has it.
std::vector<JournalRecord> moved_record_lost(const fs::path& cipher, const DirEntry& old, const std::string& sub,
                                             Damage) {
    fs::rename(cipher / old.i, cipher / sub / old.i);
    return {};
}

/// Two rewrites before any sync: the first one's blob was removed once the second took its place, and the second's
/// is as `damage` leaves it. The old blob, which a sync covered, is what the file falls back to.
std::vector<JournalRecord> rewritten_twice(const fs::path& cipher, const DirEntry& old, const std::string&,
                                           Damage damage) {
    const auto text = patterned(50000, 4);
    write_blob(cipher / ".tvk-staging.2", text, damage);
    const auto first = file_entry(old.n, new_blob_id(), 30000, 1700000100);
    const auto second = file_entry(old.n, new_blob_id(), text.size(), 1700000110);
    return {{{put("", first), remove_object(old.i)}},
            {{move(".tvk-staging.2", second.i), put("", second), remove_object(first.i)}}};
}

/// As earlier releases wrote a rewrite back: the staged blob renamed over the file's own, and the record that gave
/// its size lost. The blob holds a whole version that the journal names only by a later rename.
std::vector<JournalRecord> rewritten_over_its_own_blob(const fs::path& cipher, const DirEntry& old, const std::string&,
                                                       Damage) {
    write_blob(cipher / old.i, patterned(70000, 9), Damage::None);
    auto renamed = old;
    renamed.n = "renamed.txt";
    return {{{put("", renamed), del("", old.n)}}};
}

/// The same, and no record left that names the file.
std::vector<JournalRecord> rewritten_over_its_own_blob_unrecorded(const fs::path& cipher, const DirEntry& old,
                                                                  const std::string& sub, Damage) {
    write_blob(cipher / old.i, patterned(70000, 9), Damage::None);
    write_blob(cipher / sub / entry_named(key, cipher / sub, "kept.txt").i, patterned(40000, 2), Damage::None);
    return {};
}

/// A new file whose first blob is written in place, then its move into the subfolder.
std::vector<JournalRecord> created_then_moved(const fs::path& cipher, const DirEntry&, const std::string& sub,
                                              Damage damage) {
    const auto text = patterned(70000, 5);
    const auto id = new_blob_id();
    write_blob(cipher / id, text, damage);
    const auto entry = file_entry("new.bin", id, text.size(), 1700000200);
    return {{{put("", entry)}}, {{put(sub, entry), del("", entry.n), move(id, sub + "/" + id)}}};
}

/// A new file written in place, then renamed over the old one, as editors save: the old file comes back when the new
/// one's blob is not whole.
std::vector<JournalRecord> saved_over_by_rename(const fs::path& cipher, const DirEntry& old, const std::string&,
                                                Damage damage) {
    const auto text = patterned(70000, 7);
    const auto id = new_blob_id();
    write_blob(cipher / id, text, damage);
    const auto saved = file_entry("old.txt.tmp", id, text.size(), 1700000400);
    auto renamed = saved;
    renamed.n = old.n;
    return {{{put("", saved)}}, {{put("", renamed), del("", saved.n), remove_object(old.i)}}};
}

/// A new file renamed over the old one before anything of it was written back: the record names it without a blob.
std::vector<JournalRecord> renamed_over_before_written(const fs::path&, const DirEntry& old, const std::string&,
                                                       Damage) {
    return {{{put("", file_entry(old.n, new_blob_id(), 0, 1700000500)), del("", "old.txt.tmp"), remove_object(old.i)}}};
}

std::vector<JournalRecord> removed(const fs::path&, const DirEntry& old, const std::string&, Damage) {
    return {{{del("", old.n), remove_object(old.i)}}};
}

/// A new folder with a file written in it.
std::vector<JournalRecord> folder_made(const fs::path& cipher, const DirEntry&, const std::string&, Damage damage) {
    const auto id = new_blob_id();
    const auto file_id = new_blob_id();
    if (damage != Damage::Missing) {
        must(create_private_folders(cipher / id));
        write_blob(cipher / id / file_id, "inside", Damage::None);
    }
    const DirEntry folder{"made", id, DirEntryKind::Dir, 0, 1700000300, 0, 0750};
    return {{{put("", folder)}}, {{put(id, file_entry("in.txt", file_id, 6, 1700000301))}}};
}

TEST(JournalReplay, ARecordWhoseBlobOrFolderDidNotReachTheDiskLeavesTheFileAsItWasAndIsKept) {
    const auto old_tree = fmt::format("old.txt={} sub/ sub/kept.txt=kept ", old_text);
    const auto renamed_old_tree = fmt::format("renamed.txt={} sub/ sub/kept.txt=kept ", old_text);
    const auto renamed_new_tree = "renamed.txt=70000 bytes sub/ sub/kept.txt=kept ";
    const std::vector<Case> cases = {
        {"rewrite, sound", rewritten_then_renamed, Damage::None, renamed_new_tree, 0, 0},
        {"rewrite, staged blob missing", rewritten_then_renamed, Damage::Missing, renamed_old_tree, 0, 2},
        {"rewrite, staged blob cut", rewritten_then_renamed, Damage::Cut, renamed_old_tree, 1, 2},
        {"rewrite, staged blob flipped", rewritten_then_renamed, Damage::Flipped, renamed_old_tree, 1, 2},
        {"rewrite anew, sound", rewritten_anew_then_renamed, Damage::None, renamed_new_tree, 0, 0},
        {"rewrite anew, staged blob missing", rewritten_anew_then_renamed, Damage::Missing, renamed_old_tree, 0, 2},
        {"rewrite anew, staged blob cut", rewritten_anew_then_renamed, Damage::Cut, renamed_old_tree, 1, 2},
        {"rewrite anew, staged blob flipped", rewritten_anew_then_renamed, Damage::Flipped, renamed_old_tree, 1, 2},
        {"rewritten twice, sound", rewritten_twice, Damage::None, "old.txt=50000 bytes sub/ sub/kept.txt=kept ", 0, 0},
        {"rewritten twice, second blob cut", rewritten_twice, Damage::Cut, old_tree, 1, 1},
        {"rewritten over its own blob, its record lost", rewritten_over_its_own_blob, Damage::None, renamed_new_tree, 0,
         0},
        {"rewritten over their own blobs, no record", rewritten_over_its_own_blob_unrecorded, Damage::None,
         "old.txt=70000 bytes sub/ sub/kept.txt=40000 bytes ", 0, 0},
        {"new file, sound", created_then_moved, Damage::None,
         fmt::format("old.txt={} sub/ sub/kept.txt=kept sub/new.bin=70000 bytes ", old_text), 0, 0},
        {"new file, blob missing", created_then_moved, Damage::Missing, old_tree, 0, 2},
        {"new file, blob cut", created_then_moved, Damage::Cut, old_tree, 1, 2},
        {"new file, blob flipped", created_then_moved, Damage::Flipped, old_tree, 1, 2},
        {"new folder, sound", folder_made, Damage::None,
         fmt::format("made/ made/in.txt=inside old.txt={} sub/ sub/kept.txt=kept ", old_text), 0, 0},
        {"new folder, missing", folder_made, Damage::Missing, old_tree, 0, 1},
        {"saved over by rename, sound", saved_over_by_rename, Damage::None,
         "old.txt=70000 bytes sub/ sub/kept.txt=kept ", 0, 0},
        {"saved over by rename, blob missing", saved_over_by_rename, Damage::Missing, old_tree, 0, 2},
        {"saved over by rename, blob cut", saved_over_by_rename, Damage::Cut, old_tree, 1, 2},
        {"saved over by rename, blob flipped", saved_over_by_rename, Damage::Flipped, old_tree, 1, 2},
        {"renamed over before written", renamed_over_before_written, Damage::Missing, old_tree, 0, 1},
        {"removed", removed, Damage::None, "sub/ sub/kept.txt=kept ", 0, 0},
        {"moved, its record lost", moved_record_lost, Damage::None, old_tree, 0, 0},
        {"rewrite, then moved, sound",
         [](auto& c, auto& o, auto& s, Damage d) { return rewrite_then_move(c, o, s, d, "old.txt", ""); }, Damage::None,
         "sub/ sub/kept.txt=kept sub/old.txt=70000 bytes ", 0, 0},
        {"rewrite, then moved, staged blob cut",
         [](auto& c, auto& o, auto& s, Damage d) { return rewrite_then_move(c, o, s, d, "old.txt", ""); }, Damage::Cut,
         fmt::format("sub/ sub/kept.txt=kept sub/old.txt={} ", old_text), 1, 2},
        {"rewrite, then moved, staged blob missing",
         [](auto& c, auto& o, auto& s, Damage d) { return rewrite_then_move(c, o, s, d, "old.txt", ""); },
         Damage::Missing, fmt::format("sub/ sub/kept.txt=kept sub/old.txt={} ", old_text), 0, 2},
        {"rewrite, then moved and renamed twice, staged blob cut",
         [](auto& c, auto& o, auto& s, Damage d) { return rewrite_then_move(c, o, s, d, "moved.txt", "last.txt"); },
         Damage::Cut, fmt::format("sub/ sub/kept.txt=kept sub/last.txt={} ", old_text), 1, 3},
        {"moved, then rewritten, staged blob cut", moved_then_rewritten, Damage::Cut,
         fmt::format("sub/ sub/kept.txt=kept sub/moved.txt={} ", old_text), 1, 1},
        {"rewrite, then its folder moved, sound",
         [](auto& c, auto&, auto& s, Damage d) { return rewrite_then_folder_moved(c, s, d, true); }, Damage::None,
         fmt::format("old.txt={} outer/ outer/sub/ outer/sub/kept.txt=70000 bytes ", old_text), 0, 0},
        {"rewrite, then its folder moved, staged blob cut",
         [](auto& c, auto&, auto& s, Damage d) { return rewrite_then_folder_moved(c, s, d, true); }, Damage::Cut,
         fmt::format("old.txt={} outer/ outer/sub/ outer/sub/kept.txt=kept ", old_text), 1, 1},
        {"rewrite, then its folder moved, the move's rename lost",
         [](auto& c, auto&, auto& s, Damage d) { return rewrite_then_folder_moved(c, s, d, false); }, Damage::None,
         fmt::format("old.txt={} outer/ outer/sub/ outer/sub/kept.txt=70000 bytes ", old_text), 0, 0},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        clear_dir_index_cache();
        const TempHome home;
        const auto cipher = home / "vault.tvkvault";
        write_volume_folder(key, cipher, {{"old.txt", std::string(old_text)}, {"sub/kept.txt", "kept"}});
        const auto old = entry_named(key, cipher, "old.txt");
        const auto sub = entry_named(key, cipher, "sub").i;
        auto journal = must(IndexJournal::open(key, cipher));
        for (const auto& record : row.build(cipher, old, sub, row.damage)) must(journal.append(record));

        EXPECT_TRUE(must(replay_index_journal(key, cipher)));
        const auto tree = read_back(cipher, home / "restored");
        const auto [blobs, records] = quarantined(cipher);
        std::cout << row.name << ": " << tree << "| quarantined " << blobs << " blobs, " << records << " records\n";
        EXPECT_EQ(tree, row.tree);
        EXPECT_EQ(blobs, row.quarantined_blobs);
        EXPECT_EQ(records, row.kept_records);
        EXPECT_FALSE(fs::exists(cipher / journal_file_name));
        EXPECT_FALSE(fs::exists(cipher / ".tvk-staging.1"));
        // What was kept aside is data no index names: the volume is not removed while it is there.
        EXPECT_EQ(must(find_unreferenced(key, cipher)).quarantine, row.kept_records > 0);
        EXPECT_TRUE(must(find_unreferenced(key, cipher)).orphans.empty());
    }
}

/// How a write-back that appends to a file's own blob may leave it: the blob goes on past the 64 KiB that the index
/// names with a chunk and a short one; the record that gives the new size is there or lost, the last chunk whole or
/// cut. The file comes back as its named version and every sound chunk after it, the blob cut where they end.
TEST(JournalReplay, ABlobAppendedToPastWhatIsNamedReadsAsAVersionOfItsFile) {
    constexpr size_t named = 2 * encrypted_files::chunk_plaintext_size;
    constexpr size_t appended = encrypted_files::chunk_plaintext_size + 5000;
    constexpr size_t one_more = named + encrypted_files::chunk_plaintext_size;
    enum class Record { None, Renamed, NewSize };
    struct Row {
        std::string name;
        size_t appended;  ///< Bytes of the plaintext appended.
        size_t cut;       ///< Bytes cut off the blob's end.
        Record record;
        std::string file;  ///< Where the file is after the replay.
        size_t size;       ///< And its size.
    };
    const std::vector<Row> rows = {
        {"longer than named at a chunk's end, no record", encrypted_files::chunk_plaintext_size, 0, Record::None,
         "log.txt", one_more},
        {"its record lost, the file renamed since, the last chunk cut", appended, 10, Record::Renamed, "renamed.txt",
         one_more},
        {"its record lost, every chunk whole", appended, 0, Record::None, "log.txt", named + appended},
        {"its record there, cut within a chunk", appended, 10, Record::NewSize, "log.txt", one_more},
        {"its record there, cut at a chunk's end", appended, appended - encrypted_files::chunk_plaintext_size + 28,
         Record::NewSize, "log.txt", one_more},
        {"its record there, sound", appended, 0, Record::NewSize, "log.txt", named + appended},
    };
    const auto text = patterned(named + appended, 11);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        clear_dir_index_cache();
        const TempHome home;
        const auto cipher = home / "vault.tvkvault";
        write_volume_folder(key, cipher, {{"log.txt", text.substr(0, named)}});
        const auto entry = entry_named(key, cipher, "log.txt");
        const auto blob_path = cipher / entry.i;
        auto blob = must(read_file(blob_path));
        const auto header = must(encrypted_files::open_file_header(key, blob.substr(0, 76)));
        for (size_t at = named; at < named + row.appended; at += encrypted_files::chunk_plaintext_size) {
            blob += must(encrypted_files::seal_container_chunk(
                header, at / encrypted_files::chunk_plaintext_size,
                std::string_view(text).substr(
                    at, std::min(encrypted_files::chunk_plaintext_size, named + row.appended - at))));
        }
        blob.resize(blob.size() - row.cut);
        std::ofstream(blob_path, std::ios::binary | std::ios::trunc) << blob;
        auto journal = must(IndexJournal::open(key, cipher));
        if (row.record == Record::Renamed) {
            auto renamed = entry;
            renamed.n = "renamed.txt";
            must(journal.append({{put("", renamed), del("", entry.n)}}));
        } else if (row.record == Record::NewSize) {
            auto grown = entry;
            grown.s = named + row.appended;
            must(journal.append({{put("", grown)}}));
        }

        EXPECT_TRUE(must(replay_index_journal(key, cipher)));
        const auto restored = home / "restored";
        const auto tree = read_back(cipher, restored);
        std::cout << row.name << ": " << tree << "| blob " << fs::file_size(blob_path) << " bytes\n";
        EXPECT_EQ(tree, fmt::format("{}={} bytes ", row.file, row.size));
        EXPECT_TRUE(read_file(restored / row.file).value_or("") == text.substr(0, row.size));
        EXPECT_EQ(fs::file_size(blob_path), encrypted_files::container_length(row.size));
        // Nothing that a chunk still held whole went, so nothing is kept aside.
        const auto [blobs, records] = quarantined(cipher);
        EXPECT_EQ(blobs + records, 0U);
    }
}

TEST(JournalReplay, TenThousandSoundRecordsReplayWithEveryFileWhole) {
    clear_dir_index_cache();
    const TempHome home;
    const auto cipher = home / "vault.tvkvault";
    write_volume_folder(key, cipher, {{"old.txt", std::string(old_text)}});
    auto journal = must(IndexJournal::open(key, cipher));
    // Half new files written in place, half their rewrites through staged blobs, as a mount's write-backs are.
    constexpr size_t files = 5000;
    std::vector<std::string> ids;
    for (size_t n = 0; n < files; ++n) {
        ids.push_back(new_blob_id());
        write_blob(cipher / ids.back(), patterned(1000, int(n)), Damage::None);
        must(journal.append({{put("", file_entry(fmt::format("f{}", n), ids.back(), 1000, 1700000000))}}));
    }
    for (size_t n = 0; n < files; ++n) {
        const auto staging = fmt::format(".tvk-staging.{}", n);
        write_blob(cipher / staging, patterned(4000, int(n)), Damage::None);
        must(journal.append(
            {{move(staging, ids[n]), put("", file_entry(fmt::format("f{}", n), ids[n], 4000, 1700000001))}}));
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(must(replay_index_journal(key, cipher)));
    const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::cout << "replay of " << 2 * files << " records: " << took << " ms\n";
    const auto index = must(load_dir_index_copy(key, cipher));
    ASSERT_EQ(index.e.size(), files + 1);
    for (const auto& entry : index.e) {
        if (entry.n == "old.txt") continue;
        EXPECT_EQ(entry.s, 4000u);
        EXPECT_TRUE(check_blob(key, must(open_entry(cipher, entry.i, O_RDONLY)), 4000).has_value()) << entry.n;
    }
    EXPECT_FALSE(fs::exists(cipher / quarantine_folder_name));
}

}  // namespace
}  // namespace tavik::test
