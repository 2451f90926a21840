// The program killed while it writes a file beside a person's own: decrypting or encrypting one in place, writing a
// pack, opening one. What it had written is gone after the next start, and what was there before stays whole.

#include <csignal>
#include <thread>

#include "base/random.h"
#include "support/driver.h"

namespace tavik::test {
namespace {

const std::string passphrase = "kill-test passphrase";
constexpr size_t plain_bytes = 32 << 20;

/// What lies in regular files below the folder under names other than `kept`, and where.
struct Written {
    std::vector<std::string> paths;
    uint64_t bytes = 0;
    uint64_t written_for_the_person = 0;  ///< Without the proof that a staging folder holds from its start.
};

Written written_in(const fs::path& folder, const std::set<std::string>& kept) {
    Written written;
    std::error_code failed;
    // Files come and go as it is read: a missed one shows in the next look.
    for (fs::recursive_directory_iterator entry(folder, failed), end; !failed && entry != end;
         entry.increment(failed)) {
        const auto relative = fs::relative(entry->path(), folder).string();
        std::error_code gone;
        if (kept.contains(relative) || !entry->is_regular_file(gone)) continue;
        written.paths.push_back(relative);
        const auto size = fs::file_size(entry->path(), gone);
        written.bytes += size;
        const bool proof = entry.depth() == 1 && entry->path().filename() == "proof" &&
                           entry->path().parent_path().filename().string().starts_with(".tavik-");
        if (!proof) written.written_for_the_person += size;
    }
    return written;
}

/// Looks without pause until the program has written something and not yet finished: a wait of any length could
/// miss a write that takes a tenth of a second.
bool caught_writing(const fs::path& folder, const std::set<std::string>& kept, const fs::path& finished) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline && !path_exists_or_link(finished)) {
        if (written_in(folder, kept).written_for_the_person > 0) return true;
        std::this_thread::yield();
    }
    return false;
}

TEST(WriteKills, NothingThatWasBeingWrittenBesideAFileOutlivesTheNextStart) {
    const TempHome home;
    const auto plain = random_bytes(plain_bytes);
    home.write("sealed/big.bin", plain);
    home.write("open/big.bin", plain);
    home.write("packed/big.bin", plain);
    std::string sealed_id;
    {
        Driver program(home);
        program.call("file_lock_setup_recovery");
        program.call("file_lock_confirm_recovery");
        const auto records = program.call("file_lock_encrypt", {{"paths", {(home / "sealed/big.bin").native()}}});
        ASSERT_EQ(records.size(), 1) << dump_json(records);
        sealed_id = records[0].at("id");
        program.call("share_pack_create", {{"items", {{{"kind", "path"}, {"value", home / "packed/big.bin"}}}},
                                           {"password", passphrase},
                                           {"dest", home / "packed/big.tvks"},
                                           {"recipientIds", Json::array()}});
        EXPECT_EQ(program.quit(), 0);
    }
    const struct {
        std::string name;
        std::string command;
        Json args;
        fs::path folder;
        std::set<std::string> kept;  ///< What was there before, and must be there whole after.
        std::string finished;        ///< Where the finished file goes.
    } cases[] = {
        {"a file decrypted in place",
         "file_lock_decrypt",
         {{"id", sealed_id}},
         home / "sealed",
         {"big.bin.tavik"},
         "big.bin"},
        {"a file encrypted in place",
         "file_lock_encrypt",
         {{"paths", {(home / "open/big.bin").native()}}},
         home / "open",
         {"big.bin"},
         "big.bin.tavik"},
        {"a pack being written",
         "share_pack_create",
         {{"items", {{{"kind", "path"}, {"value", home / "packed/big.bin"}}}},
          {"password", passphrase},
          {"dest", home / "out/big.tvks"},
          {"recipientIds", Json::array()}},
         home / "out",
         {},
         "big.tvks"},
        {"a pack being opened",
         "share_pack_extract",
         {{"path", home / "packed/big.tvks"}, {"password", passphrase}, {"destDir", home / "x"}},
         home / "x",
         {},
         "big.bin"},
    };
    for (const auto& [name, command, args, folder, kept, finished] : cases) {
        SCOPED_TRACE(name);
        fs::create_directories(folder);
        const auto before = written_in(folder, {});
        Written at_kill;
        {
            Driver program(home);
            program.send_line(dump_json({{"id", 1}, {"invoke", command}, {"args", args}}));
            ASSERT_TRUE(caught_writing(folder, kept, folder / finished)) << "it finished before it was seen writing";
            // Held where it is, so that what is found is what the kill left.
            ::kill(program.pid(), SIGSTOP);
            at_kill = written_in(folder, kept);
            ASSERT_FALSE(path_exists_or_link(folder / finished)) << "it finished before it was stopped";
            program.kill();
        }
        const auto left = written_in(folder, kept);
        {
            Driver again(home);
            // The sweep goes beside the start.
            EXPECT_TRUE(notes_swept(home));
            EXPECT_EQ(again.quit(), 0);
        }
        const auto after_start = written_in(folder, kept);
        std::printf(
            "%s: %ju bytes written beside it at the kill; %ju bytes in %zu files after the kill, %ju in %zu after the "
            "next start\n",
            name.c_str(), static_cast<uintmax_t>(at_kill.written_for_the_person), static_cast<uintmax_t>(left.bytes),
            left.paths.size(), static_cast<uintmax_t>(after_start.bytes), after_start.paths.size());
        EXPECT_EQ(after_start.paths, std::vector<std::string>{});
        EXPECT_EQ(names_in(folder), std::vector<std::string>(kept.begin(), kept.end())) << "nothing else stands there";
        EXPECT_EQ(written_in(folder, {}).bytes, before.bytes) << "the files that were there keep their size";
    }
    EXPECT_TRUE(home.read("open/big.bin") == plain) << "the file being encrypted is whole";
    Driver program(home);
    program.call("file_lock_decrypt", {{"id", sealed_id}});
    EXPECT_TRUE(home.read("sealed/big.bin") == plain) << "the container being decrypted is whole";
    const auto notes = home.folders().app_data() / "staging";
    EXPECT_TRUE(!path_exists(notes) || names_in(notes).empty()) << "the notes of what was removed stay";
}

}  // namespace
}  // namespace tavik::test
