#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "base/json.h"
#include "folder_lock/mount/test_mount.h"
#include "folder_lock/test_folders.h"

// The program killed while a mounted folder has files open, and started again.
namespace tavik::test {
namespace {

constexpr std::string_view marker = "plaintext-marker-7f3a";

std::string folder_worker(const fs::path& home, std::vector<std::string> args) {
    args.insert(args.begin(), home.native());
    return output_of(program_path("folder_worker").native(), std::move(args));
}

bool holds_marker(const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const auto bytes = read_file(entry.path());
        if (!bytes) throw std::runtime_error(entry.path().native());
        if (bytes->find(marker) != std::string::npos) return true;
    }
    return false;
}

TEST(MountCrash, LeavesNoMountAndNoPlaintextAndTheFolderLockedWithWhatWasClosed) {
    TAVIK_REQUIRE_FUSE();
    TempHome home;
    const auto folder = home / "work";
    write_with(folder / "notes.txt", fmt::format("{} before", marker), 0644, 1700000000);
    const auto id = must(parse_json(folder_worker(home.path(), {"create-mount", folder.native()})))["folder"]["id"]
                        .get<std::string>();
    folder_worker(home.path(), {"lock", id});

    auto serving = must(ChildProcess::start(
        {.program = program_path("folder_worker").native(), .args = {home.path().native(), "serve", id}},
        {.in = Stdio::Pipe, .out = Stdio::Pipe, .err = Stdio::Inherit}));
    ASSERT_EQ(must(serving.output().read_line(60s)), "mounted");
    must(write_file_atomically(folder / "closed.txt", fmt::format("{} closed", marker)));
    const int held = ::open((folder / "notes.txt").c_str(), O_RDWR | O_APPEND);
    ASSERT_GE(held, 0);
    ASSERT_GT(::write(held, " unsaved", 8), 0);
    // The program alone, as a crash ends it; the helper that watches its mount lives on.
    ::kill(serving.pid(), SIGKILL);
    serving.wait(30s);
    ::close(held);

    folder_worker(home.path(), {"reconcile"});
    for (const auto& mount : folder_lock::mount::read_mount_table()) EXPECT_NE(mount.mount_point, folder);
    const auto state = must(parse_json(folder_worker(home.path(), {"state", id})));
    EXPECT_EQ(state["state"], "locked");
    EXPECT_TRUE(names_in(folder).empty());
    EXPECT_FALSE(holds_marker(folder));
    EXPECT_FALSE(holds_marker(home / "work.tvkvault"));

    auto again = must(ChildProcess::start(
        {.program = program_path("folder_worker").native(), .args = {home.path().native(), "serve", id}},
        {.in = Stdio::Pipe, .out = Stdio::Pipe, .err = Stdio::Inherit}));
    ASSERT_EQ(must(again.output().read_line(60s)), "mounted");
    EXPECT_EQ(must(read_file(folder / "closed.txt")), fmt::format("{} closed", marker));
    EXPECT_EQ(must(read_file(folder / "notes.txt")).substr(0, marker.size() + 7), fmt::format("{} before", marker));
    again.close_input();
    again.wait(60s);
    EXPECT_EQ(must(parse_json(folder_worker(home.path(), {"state", id})))["state"], "locked");
}

}  // namespace
}  // namespace tavik::test
