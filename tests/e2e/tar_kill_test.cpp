// The program killed while bsdtar writes for it, extracting an archive or zipping a folder for a pack: bsdtar ends
// with it, and the next start removes what bsdtar had written, the person's plaintext.

#include <csignal>

#include "base/random.h"
#include "base/text.h"
#include "e2e/bsdtar_runs.h"
#include "support/driver.h"
#include "support/eventually.h"
#include "support/programs.h"

namespace tavik::test {
namespace {

using Seconds = std::chrono::duration<double>;

/// What lies in the folder under names that the program gives its staging folders, and how many bytes they hold.
std::pair<std::vector<std::string>, uint64_t> staged_in(const fs::path& folder, std::string_view prefix) {
    std::vector<std::string> names;
    uint64_t bytes = 0;
    if (!path_exists(folder)) return {names, bytes};
    for (const auto& name : names_in(folder)) {
        if (!name.starts_with(prefix)) continue;
        names.push_back(name);
        for (const auto& file : files_below(folder / name)) {
            std::error_code gone;
            bytes += fs::file_size(file, gone);
        }
    }
    return {names, bytes};
}

TEST(TarKills, BsdtarEndsWithTheProgramAndTheNextStartRemovesWhatItWrote) {
    const TempHome home;
    const auto archive = home / "large.zip";
    python_output("tests/archive/hostile_archives.py", {"zeros", archive.native(), "1024"});
    home.write("Secret/noise.bin", random_bytes(64 << 20));
    const struct {
        std::string name;
        std::string command;
        Json args;
        std::string event;
        fs::path folder;
        std::string prefix;
        bool folder_made = false;  ///< By the run, which the next start takes away once it is empty.
    } cases[] = {
        {"an extraction",
         "archive_extract_to",
         {{"path", archive}, {"dest", home / "x"}, {"token", "t"}},
         "archive://progress",
         home / "x",
         ".tavik-extract-",
         true},
        {"a pack of a folder",
         "share_pack_create",
         {{"items", {{{"kind", "path"}, {"value", home / "Secret"}}}},
          {"password", "kill-test passphrase"},
          {"dest", home / "p/Secret.tvks"},
          {"recipientIds", Json::array()}},
         "share://progress",
         home / "p",
         ".tavik-stage-"},
    };
    for (const auto& [name, command, args, event, folder, prefix, folder_made] : cases) {
        SCOPED_TRACE(name);
        std::optional<Seen> tar;
        uint64_t written = 0;
        bool ended = false;
        Seconds ran_after{};
        {
            Driver program(home);
            program.send_line(dump_json({{"id", 1}, {"invoke", command}, {"args", args}}));
            program.await([&](const Json& message) { return message.value("event", "") == event; });
            tar = tar_of(program.pid());
            ASSERT_TRUE(tar) << "bsdtar ran too briefly to be seen";
            ASSERT_TRUE(eventually([&] { return staged_in(folder, prefix).second > 0; }));
            // Held where it is, so that what it does after the kill is the kill's doing alone.
            ::kill(static_cast<pid_t>(tar->pid), SIGSTOP);
            written = staged_in(folder, prefix).second;
            const auto killed = std::chrono::steady_clock::now();
            program.kill();
            ended = eventually([&] { return !tar->running(); }, 5s);
            ran_after = std::chrono::steady_clock::now() - killed;
        }
        if (!ended) ::kill(static_cast<pid_t>(tar->pid), SIGKILL);
        const auto [left_names, left_bytes] = staged_in(folder, prefix);
        {
            Driver again(home);
            // The sweep goes beside the start.
            EXPECT_TRUE(notes_swept(home));
            EXPECT_EQ(again.quit(), 0);
        }
        const auto [kept_names, kept_bytes] = staged_in(folder, prefix);
        std::printf(
            "%s: bsdtar, held after writing %ju bytes, %s %.2f s after the kill; %ju bytes in %zu staging folders "
            "then, %ju in %zu after the next start, which left its destination %s\n",
            name.c_str(), static_cast<uintmax_t>(written), ended ? "had ended" : "still ran", ran_after.count(),
            static_cast<uintmax_t>(left_bytes), left_names.size(), static_cast<uintmax_t>(kept_bytes),
            kept_names.size(), path_exists(folder) ? "standing" : "removed");
        EXPECT_TRUE(ended) << "bsdtar outlived the program";
        EXPECT_EQ(kept_names, std::vector<std::string>{});
        EXPECT_TRUE(!folder_made || !path_exists(folder)) << "the empty folder that the killed run made stays";
        const auto notes = home.folders().app_data() / "staging";
        EXPECT_TRUE(!path_exists(notes) || names_in(notes).empty()) << "the notes of what was removed stay";
    }
}

}  // namespace
}  // namespace tavik::test
