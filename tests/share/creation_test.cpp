/*
 * Makes whole share packs from files, folders and encrypted records, and checks the result, the
 * refusals and what is left on disk afterwards. A request names its items and a destination;
 * creation zips folder items beside the destination, writes the pack, and enters it in the ledger
 * and the audit log. Several tests disturb it midway, through the progress callback or a disk that
 * is too small, and then look for leftovers. A finished pack is read back by a separate Python
 * reader, so an error shared by writer and reader can't hide.
 */
#include "share/creation.h"

#include "archive/listing.h"
#include "archive/output_guard.h"
#include "base/random.h"
#include "file_lock/single_files.h"
#include "share/recipient_code.h"
#include "share/test_packs.h"
#include "support/eventually.h"
#include "support/programs.h"
#include "support/small_disk.h"
#include "vault/test_vault.h"

namespace tavik::test {
namespace {

using namespace share;

class Creation : public ::testing::Test {
protected:
    // The destination is joined to the temporary home, which makes it absolute, as creation
    // demands. Tests that need a relative path or another passphrase change the returned request.
    SharePackRequest request(std::vector<ShareItemInput> items, std::string dest = "out/pack.tvks") {
        return {.items = std::move(items), .passphrase = Secret("four words here"), .dest = (home / dest).native()};
    }
    static ShareItemInput path(const fs::path& path) { return {ShareItemKind::Path, path.native()}; }

    // The key is a flag and its value, such as --passphrase and the words; the pack's path goes in
    // front as the script's first argument.
    Json read_with_python(const fs::path& pack, std::vector<std::string> key) {
        key.insert(key.begin(), pack.native());
        return json(python_output("tests/share/read_pack.py", key));
    }

    TestVault test;
    // A reference into the vault fixture, so it must stay below `test`, as must the keys and the
    // creation that use its database.
    const TempHome& home = test.home;
    encrypted_files::FileLockKeys keys{test.vault->db, test.vault->encryption};
    PackCreation creation{test.vault->db, keys, test.clock, "3.0.1", quick};
};

TEST_F(Creation, PacksFilesFoldersAndEncryptedFilesForAnIndependentReader) {
    const auto first = home.write("a/report.txt", "first");
    const auto second = home.write("b/report.txt", "second");
    home.write("photos/2026/sea.jpg", "waves");
    // The photos folder is packed as photos.zip, so this file competes for the name. The folder
    // comes earlier in the request and keeps it, and the file becomes "photos (2).zip".
    const auto photos_zip = home.write("c/photos.zip", "not the folder");
    // The file is encrypted in place and then entered by hand as record r1. The pack must hold its
    // plaintext under the original name, and 12 is the length of "sealed bytes".
    const auto sealed = must(file_lock::encrypt_path_in_place(must(keys.single_file_master_key()),
                                                              home.write("d/secret.pdf", "sealed bytes")));
    must(
        test.vault->db.execute("INSERT INTO locked_files (id, cipher_path, original_name, parent_dir, size_bytes) "
                               "VALUES ('r1', ?1, 'secret.pdf', ?2, 12)",
                               {sealed.cipher_path, sealed.parent_dir}));
    const auto bob = must(ShareContacts(test.vault->db).add("Bob", recipient_code_format(bob_public), std::nullopt));

    auto wanted =
        request({path(first), path(second), path(home / "photos"), path(photos_zip), {ShareItemKind::Record, "r1"}});
    wanted.recipient_ids = {bob.id};
    wanted.note = "给你的";
    wanted.recipient_note = "Bob";
    std::vector<std::string> phases;
    const auto pack = must(creation.create(
        wanted,
        [&](std::string_view phase, uint64_t done, uint64_t total) {
            phases.push_back(fmt::format("{} {}/{}", phase, done, total));
        },
        "desktop-ui"));

    EXPECT_EQ(pack.item_count, 5);
    EXPECT_EQ(pack.recipient_count, 1);
    EXPECT_FALSE(pack.created_at.empty());
    // One folder among the five items needs zipping, hence a total of one in this phase.
    EXPECT_EQ(phases.front(), "archive 0/1");
    // The total announced before the first byte equals the size of the finished pack, so the size
    // has to be worked out in advance, and progress ends exactly on it.
    EXPECT_EQ(phases.at(1), fmt::format("pack 0/{}", pack.size_bytes));
    EXPECT_EQ(phases.back(), fmt::format("pack {0}/{0}", pack.size_bytes));
    EXPECT_EQ(names_in(home / "out"), std::vector<std::string>{"pack.tvks"}) << "no staging is left";

    // Either key alone has to give the same entries and metadata.
    for (const auto& key : {std::vector<std::string>{"--passphrase", "four words here"},
                            std::vector<std::string>{"--identity", hex_encode(bob_secret.expose())}}) {
        const auto read = read_with_python(pack.pack_path, key);
        const auto& entries = read["entries"];
        EXPECT_EQ(entries["report.txt"], hex_encode("first"));
        EXPECT_EQ(entries["report (2).txt"], hex_encode("second"));
        EXPECT_EQ(entries["photos (2).zip"], hex_encode("not the folder"));
        EXPECT_EQ(entries["secret.pdf"], hex_encode("sealed bytes"));
        EXPECT_EQ(read["meta"]["note"], "给你的");
        EXPECT_EQ(read["meta"]["appVersion"], "3.0.1");
        // The zip's bytes aren't compared, as they aren't known beforehand. It is written out
        // again and its listing checked, which also shows that the paths inside begin with the
        // folder's own name.
        const auto zip = home.write("check/photos.zip", *hex_decode(entries["photos.zip"].get<std::string>()));
        EXPECT_EQ(must(archive::list_archive_entries(zip)),
                  (std::vector<std::string>{"photos/", "photos/2026/", "photos/2026/sea.jpg"}));
        fs::remove(zip);
    }
    const auto audit = test.audit_rows();
    ASSERT_EQ(audit.size(), 1);
    EXPECT_EQ(audit[0].caller, "desktop-ui");
    // The whole summary is compared, so a file name, a path or the note turning up in it would
    // fail here.
    EXPECT_EQ(audit[0].input_summary->dump(),
              fmt::format(R"({{"itemCount":5,"sizeBytes":{},"recipient":"Bob"}})", pack.size_bytes));
    EXPECT_EQ(must(ShareLedger(test.vault->db).list()).at(0).id, pack.id);
}

TEST_F(Creation, ARefusalLeavesNoFileAndNoRow) {
    const auto file = home.write("a.txt", "a");
    home.write("folder/inside.txt", "x");
    home.write("out/taken.tvks", "someone's");
    auto short_passphrase = request({path(file)});
    short_passphrase.passphrase = Secret("abc");
    // The folder comes first among the items, so a zip may already have been made when the unknown
    // contact is refused.
    auto unknown_contact = request({path(home / "folder"), path(file)});
    unknown_contact.recipient_ids = {"nobody"};
    // Refused once the folders it named were made for it, and a folder zipped in them.
    auto into_new_folders = request({path(home / "folder"), path(file)}, "new/deeper/pack.tvks");
    into_new_folders.recipient_ids = {"nobody"};
    auto relative = request({path(file)});
    relative.dest = "out/pack.tvks";
    const struct {
        std::string name;
        SharePackRequest request;
        std::string refusal;
    } cases[] = {
        {"no items", request({}), "参数无效: 至少要选一个文件"},
        {"a taken destination", request({path(file)}, "out/taken.tvks"),
         "参数无效: 目标文件已存在: " + (home / "out/taken.tvks").native()},
        {"a relative destination", relative, "参数无效: 目标路径必须是绝对路径: out/pack.tvks"},
        {"a short passphrase", std::move(short_passphrase), "参数无效: 口令太短（至少 4 个字符）"},
        {"a missing file", request({path(home / "gone.txt")}), "未找到: 文件不存在: " + (home / "gone.txt").native()},
        {"an unknown record", request({{ShareItemKind::Record, "r9"}}), "未找到: 加密文件记录不存在: r9"},
        {"an unknown contact", std::move(unknown_contact), "未找到: 通讯录里没有这个联系人: nobody"},
        {"an unknown contact, into new folders", std::move(into_new_folders), "未找到: 通讯录里没有这个联系人: nobody"},
    };
    for (const auto& [name, given, refusal] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failure_of(creation.create(given, {})), refusal);
        // Checked after each case, so a leftover is blamed on the case that made it and not on a
        // later one.
        EXPECT_EQ(names_in(home / "out"), std::vector<std::string>{"taken.tvks"});
    }
    // Looks in the working directory, where a relative destination would have ended up had it been
    // accepted.
    EXPECT_FALSE(path_exists("out"));
    EXPECT_FALSE(path_exists_or_link(home / "new")) << "the folders made for the pack went with it";
    EXPECT_TRUE(must(ShareLedger(test.vault->db).list()).empty());
}

// A folder holding more than the disk takes ran the disk down to nothing while it was zipped for the pack.
TEST_F(Creation, AFolderZippedForAPackStopsAtTheDisksFloorAndLeavesNothing) {
    // The small disk needs a mount of its own; where the system refuses that, the test is skipped
    // with the reason.
    if (const auto refusal = own_mount_namespace()) GTEST_SKIP() << *refusal;
    SmallDisk disk(home / "disk", 16 << 20);
    TAVIK_NEED_SMALL_DISK(disk);
    // Random bytes don't compress, so the zip would need about 24 MiB on a disk of 16 MiB and is
    // certain to reach the floor.
    home.write("photos/noise.bin", random_bytes(24 << 20));
    home.write("a.txt", "a");
    // Taken before packing starts, so that the least room seen later is held against a figure from
    // the untouched disk.
    const auto floor = archive::room_of(disk.path())->floor();
    LowestRoom lowest(disk.path());
    const auto started = std::chrono::steady_clock::now();
    // The time limit turns a hang on the full disk into a failure.
    const auto failure = finishes_within(std::chrono::seconds(60), [&] {
        return failure_of(
            creation.create(request({path(home / "a.txt"), path(home / "photos")}, "disk/out/p.tvks"), {}));
    });
    const auto least = lowest.mib();
    std::printf(
        "a folder of 24 MiB that doesn't compress packed on a 16 MiB disk: %.2f s, %.2f MiB free at the least (floor "
        "%.2f MiB): %s\n",
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), least,
        static_cast<double>(floor) / (1 << 20), failure.c_str());
    // The room left stands in the middle of the message and varies between runs, so just the text
    // on both sides of it is matched.
    EXPECT_THAT(failure, ::testing::AllOf(
                             ::testing::HasSubstr(fmt::format("{} 所在的磁盘快满了（只剩 ", (disk / "out").native())),
                             ::testing::EndsWith("），已停止压缩")));
    // The least room is in MiB and the floor in bytes, hence the factor of 2^20.
    EXPECT_GE(least * (1 << 20), static_cast<double>(floor));
    EXPECT_FALSE(path_exists_or_link(disk / "out")) << "no staging is left, nor the folder made for the pack";
    EXPECT_TRUE(must(ShareLedger(test.vault->db).list()).empty());
}

/// The bytes of the regular files anywhere below a folder.
uint64_t bytes_below(const fs::path& folder) {
    uint64_t bytes = 0;
    for (const auto& file : files_below(folder)) bytes += fs::file_size(file);
    return bytes;
}

// The folder that the pack is to go in is moved while a folder item is zipped beside it: the zip, the folder's
// plaintext, goes from wherever it went, and the answer says what happened.
TEST_F(Creation, ADestinationMovedWhileAFolderIsZippedKeepsNothingOfIt) {
    // Large and incompressible, to keep the zipping going long enough for the folder to be moved
    // during it.
    home.write("Secret/noise.bin", random_bytes(64 << 20));
    home.write("out/other.txt", "the person's");
    std::jthread mover;
    const auto move_once_zipping = [&](std::string_view phase, uint64_t, uint64_t) {
        // Progress may be reported more than once, and a thread that was already started means the
        // move is under way.
        if (phase != "archive" || mover.joinable()) return;
        // The move waits on a thread of its own. Waiting inside the callback would hold up the
        // very zipping it waits for. The folder starts with 12 bytes in other.txt, so a larger
        // total means that the zip has begun to grow.
        mover = std::jthread([&] {
            // Once bsdtar has begun the zip.
            EXPECT_TRUE(eventually([&] { return bytes_below(home / "out") > std::string("the person's").size(); }));
            fs::rename(home / "out", home / "out-moved");
        });
    };
    const auto started = std::chrono::steady_clock::now();
    const auto said = failure_of(creation.create(request({path(home / "Secret")}), move_once_zipping));
    // The rename has to be over before the moved folder is searched for leftovers.
    mover.join();
    const auto left = files_below(home / "out-moved");
    std::printf("moved while its folder was zipped, the pack answered in %.2f s and left %ju bytes in %zu files: %s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                static_cast<uintmax_t>(bytes_below(home / "out-moved")), left.size(), said.c_str());
    EXPECT_EQ(said, fmt::format("打包时目标文件夹 {} 被移走了，已停止打包，临时压缩包已删除", (home / "out").native()));
    EXPECT_EQ(names_in(home / "out-moved"), std::vector<std::string>{"other.txt"});
    // The old place must not be made anew by whatever ran after the move.
    EXPECT_FALSE(path_exists_or_link(home / "out"));
}

// Moved while the pack itself is written, the pack is not made, and the answer says why.
TEST_F(Creation, ADestinationMovedWhileThePackIsWrittenIsSaid) {
    const auto file = home.write("a/report.txt", random_bytes(1 << 20));
    bool moved = false;
    const auto move_once_packing = [&](std::string_view phase, uint64_t done, uint64_t) {
        // Here the callback moves the folder itself, once the first bytes are reported written.
        // The exchange sets the flag and gives its old value, so later reports don't try the
        // rename again.
        if (phase == "pack" && done > 0 && !std::exchange(moved, true)) fs::rename(home / "out", home / "out-moved");
    };
    EXPECT_EQ(failure_of(creation.create(request({path(file)}), move_once_packing)),
              fmt::format("打包时目标文件夹 {} 被移走了，已停止打包", (home / "out").native()));
    EXPECT_FALSE(path_exists_or_link(home / "out-moved/pack.tvks"));
    EXPECT_TRUE(must(ShareLedger(test.vault->db).list()).empty());
}

TEST_F(Creation, NamesEntriesApartByExactText) {
    EntryNaming naming;
    std::vector<std::string> taken;
    // A number goes before the extension and counts up from 2. Names that differ in case are
    // different names, and the leading dot of .env begins no extension, so its number goes at the
    // end.
    for (const auto* name : {"report.txt", "Report.txt", "report.txt", "report.txt", ".env", ".env", "notes"})
        taken.push_back(naming.take(name));
    EXPECT_EQ(taken, (std::vector<std::string>{"report.txt", "Report.txt", "report (2).txt", "report (3).txt", ".env",
                                               ".env (2)", "notes"}));
}

TEST_F(Creation, TakesUpToTheLimitOfRecipients) {
    const auto file = home.write("a.txt", "a");
    std::vector<std::string> ids;
    // One contact more than the limit. The passphrase takes a key slot too, so 254 recipients make
    // 255 slots, the most that the pack's one-byte slot count can hold.
    for (int i = 0; i < 255; ++i) {
        const auto contact =
            must(ShareContacts(test.vault->db).add(fmt::format("c{}", i), recipient_code_format(random_bytes(32)), {}));
        ids.push_back(contact.id);
    }
    auto too_many = request({path(file)}, "out/many.tvks");
    too_many.recipient_ids = ids;
    EXPECT_EQ(failure_of(creation.create(too_many, {})), "参数无效: 收件人太多（最多 254 个）");
    EXPECT_FALSE(path_exists_or_link(home / "out/many.tvks"));
    // Dropping one recipient is the sole change, so the refusal above was about the number and
    // nothing else in the request.
    too_many.recipient_ids.pop_back();
    EXPECT_EQ(must(creation.create(too_many, {})).recipient_count, 254);
}

}  // namespace
}  // namespace tavik::test
