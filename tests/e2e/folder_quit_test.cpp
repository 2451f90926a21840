// The program's normal exit while another program appends to a file in a mounted folder, rules off: once the folder
// is unlocked again, the file holds every write that returned, the writes that came after the exit stopped taking
// them failed rather than vanished, and nothing could be written in the clear where the folder was meanwhile.

#include <cstring>
#include <iostream>

#include <future>

#include "e2e/stopping_share.h"
#include "folder_lock/folder_service.h"
#include "support/driver.h"
#include "support/eventually.h"
#include "support/mcp_client.h"
#include "support/stalled_share.h"

namespace tavik::test {
namespace {

struct Appending {
    size_t block = 0;
    /// An fsync after every so many blocks; 0 for none.
    int fsync_every = 0;
};

std::string describe(const Appending& appending) {
    return fmt::format(
        "{} KiB writes, {}", appending.block >> 10,
        appending.fsync_every == 0 ? "never an fsync" : fmt::format("an fsync every {}", appending.fsync_every));
}

/// The quit comes this long after the first write, with the writer well under way.
constexpr int quit_after_ms = 3000;

/// A program that appends to `file` as `appending` says, and says "running" once it is well under way.
ChildProcess start_appender(const fs::path& file, const Appending& appending) {
    return must(ChildProcess::start(
        {.program = "/usr/bin/python3",
         .args = {source_path("tests/e2e/appender.py"), file.native(), std::to_string(appending.block),
                  std::to_string(appending.fsync_every), std::to_string(quit_after_ms)}},
        {.in = Stdio::Null, .out = Stdio::Pipe, .err = Stdio::Inherit}));
}

/// How many bytes from the start hold what the appender wrote there: every eight bytes of block n hold n.
size_t agreeing_bytes(std::string_view kept, size_t block) {
    for (size_t at = 0; at + sizeof(uint64_t) <= kept.size(); at += sizeof(uint64_t)) {
        uint64_t number = 0;
        std::memcpy(&number, kept.data() + at, sizeof number);
        if (number != at / block) return at;
    }
    return kept.size();
}

/// Why mount mode can't be tried here, or nothing.
std::optional<std::string> fuse_missing(const Driver& driver) {
    const auto backend = driver.call("folder_lock_backend_status");
    if (backend["mountAvailable"] == true) return std::nullopt;
    return "FUSE 不可用: " + dump_json(backend["message"]);
}

/// Locks the folder in mount mode, rules off, which leaves it mounted: its id.
std::string lock_in_mount_mode(const Driver& driver, const fs::path& folder) {
    const auto created = driver.call(
        "folder_lock_create",
        {{"input",
          {{"path", folder.native()}, {"mode", "mount"}, {"excludeRules", Json::array()}, {"decoyEnabled", false}}}});
    auto id = *as_string(created["folder"]["id"]);
    driver.call("folder_lock_confirm_recovery", {{"id", id}});
    driver.call("folder_lock_start", {{"id", id}});
    return id;
}

class QuitWhileAppending : public testing::TestWithParam<Appending> {};

TEST_P(QuitWhileAppending, KeepsEveryWriteThatReturnedAndFailsTheOnesAfter) {
    const auto appending = GetParam();
    const TempHome home;
    const auto folder = home / "logs";
    must(create_folders(folder));
    const auto bare_mode = mode_of(folder);
    std::string id;
    Json written;
    double exit_seconds = 0;
    {
        Driver driver(home);
        if (const auto missing = fuse_missing(driver)) {
            GTEST_SKIP() << *missing;
        }
        id = lock_in_mount_mode(driver, folder);
        ASSERT_EQ(driver.call("folder_lock_get", {{"id", id}})["state"], "unlocked");

        auto writer = start_appender(folder / "app.log", appending);
        ASSERT_EQ(must(writer.output().read_line(60s)), "running");
        const auto quitting = std::chrono::steady_clock::now();
        EXPECT_EQ(driver.quit(), 0);
        exit_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - quitting).count();
        // The writer ends at its first failure, which the quit brings, or a minute after it began.
        const auto summary = must(writer.output().read_line(90s));
        ASSERT_TRUE(summary);
        written = must(parse_json(*summary));
        ASSERT_TRUE(writer.wait(30s));
    }

    // Until the next start, the folder beneath takes nothing written by its path, which would be in the clear.
    EXPECT_EQ(mode_of(folder) & 0222, 0u);

    // The next start locks the folder that the quit left unlocked, and unlocking mounts it again.
    const Driver driver(home);
    EXPECT_EQ(driver.call("folder_lock_get", {{"id", id}})["state"], "locked");
    driver.call("folder_lock_unlock", {{"id", id}});
    const auto kept = must(read_file(folder / "app.log"));
    const auto acknowledged = *as_uint(written["acknowledged"]);
    std::cout << fmt::format(
        "{}: {} of {} acknowledged writes kept ({} of {} bytes); the writer's failure: {}, "
        "its close: {}; the exit took {:.1f} s\n",
        describe(appending), kept.size() / appending.block, acknowledged / appending.block, kept.size(), acknowledged,
        dump_json(written["failure"]), dump_json(written["close"]), exit_seconds);
    EXPECT_EQ(kept.size(), acknowledged);
    EXPECT_EQ(agreeing_bytes(kept, appending.block), kept.size());
    // It was told that its writes were no longer taken: by the stopped volume, or by the end of the connection when
    // it came back only after the program had ended. Not by the largest file, which would mean the quit came late.
    EXPECT_THAT(as_string(written["failure"]).value_or(""),
                testing::AnyOf(testing::EndsWith(": EIO"), testing::EndsWith(": ENOTCONN")));
    driver.call("folder_lock_relock", {{"id", id}});
    // At once, unless a mount namespace that another program made while the folder was unlocked (a sandbox) holds a
    // copy of the mount: the folder gets its mode back when that copy goes.
    const auto relocked = std::chrono::steady_clock::now();
    const bool given_back = eventually([&] { return mode_of(folder) == bare_mode; });
    std::cout << fmt::format("the folder beneath had its mode back {:.2f} s after the relock\n",
                             std::chrono::duration<double>(std::chrono::steady_clock::now() - relocked).count());
    EXPECT_TRUE(given_back) << fmt::format("{:o} where {:o} was the folder's", mode_of(folder), bare_mode);
}

// The same quit while an agent's call waits in the kernel on a share that stopped answering, which no stop reaches: the
// program ends at once, without destroying anything, and the folder is sealed all the same, keeping every write that
// returned.
TEST(QuitPastAStuckCall, KeepsEveryWriteThatReturnedInAFolderHeldOpen) {
    const TempHome home;
    const auto folder = home / "logs";
    must(create_folders(folder));
    std::string id;
    Json written;
    double output_seconds = 0;
    {
        Driver driver(home);
        if (const auto missing = fuse_missing(driver)) {
            GTEST_SKIP() << *missing;
        }
        id = lock_in_mount_mode(driver, folder);
        driver.call("file_lock_setup_recovery");
        driver.call("file_lock_confirm_recovery");
        auto writer = start_appender(folder / "app.log", {4 << 10, 0});
        std::optional<StalledShare> share(std::in_place, home / "share");
        const auto call =
            McpClient(home).begin_call("file_lock_encrypt", {{"paths", {(share->path() / "report.pdf").native()}}});
        ASSERT_TRUE(share->await_held(1, 30s)) << "the call never reached the share";
        ASSERT_EQ(must(writer.output().read_line(60s)), "running");

        const auto quitting = std::chrono::steady_clock::now();
        auto exited = std::async(std::launch::async, [&] { return driver.quit(); });
        EXPECT_EQ(call.answer().text, "操作已取消");
        EXPECT_TRUE(driver.await_output_end(30s)) << "the exit waited for the share";
        output_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - quitting).count();
        const auto summary = must(writer.output().read_line(90s));
        ASSERT_TRUE(summary);
        written = must(parse_json(*summary));
        ASSERT_TRUE(writer.wait(30s));
        share.reset();
        EXPECT_EQ(exited.get(), 0);
    }

    const Driver driver(home);
    EXPECT_EQ(driver.call("folder_lock_get", {{"id", id}})["state"], "locked");
    driver.call("folder_lock_unlock", {{"id", id}});
    const auto kept = read_file(folder / "app.log");
    const auto acknowledged = *as_uint(written["acknowledged"]);
    const size_t kept_bytes = kept ? kept->size() : 0;
    std::cout << fmt::format(
        "a quit past a call stuck on a share, 4 KiB writes: {} of {} acknowledged bytes kept{}; the writer's failure: "
        "{}; the program's output ended {:.1f} s after the quit began\n",
        kept_bytes, acknowledged, kept ? "" : " (no file at all)", dump_json(written["failure"]), output_seconds);
    ASSERT_TRUE(kept) << kept.error().message();
    EXPECT_EQ(kept_bytes, acknowledged);
    EXPECT_EQ(agreeing_bytes(*kept, 4 << 10), kept_bytes);
    driver.call("folder_lock_relock", {{"id", id}});
}

/// Moves the cipher folder of a locked folder aside, and has bindfs serve it at its own path.
void serve_cipher_folder(const Driver& driver, const std::string& id, const fs::path& aside,
                         std::optional<StoppingShare>& share) {
    const fs::path cipher_root = *as_string(driver.call("folder_lock_get", {{"id", id}})["cipherRoot"]);
    fs::rename(cipher_root, aside);
    must(create_folders(cipher_root));
    share.emplace(aside, cipher_root);
}

// A folder in mount mode whose cipher folder lies on a file system that stops answering, as a share does when its
// server goes (bindfs, stopped): the quit's lock can't save that volume, and waits for it no longer than its bound. The
// folder is off its path by then, and once the share answers again the next start finds it locked and whole.
TEST(QuitWithACipherFolderThatStopsAnswering, EndsWithinTheBoundWithThePlaintextGone) {
    const TempHome home;
    const auto folder = home / "work/docs";
    must(create_folders(folder));
    must(write_file_atomically(folder / "note.txt", "plain"));
    std::optional<Driver> driver(std::in_place, home);
    if (const auto missing = fuse_missing(*driver)) {
        GTEST_SKIP() << *missing;
    }
    const auto id = lock_in_mount_mode(*driver, folder);
    driver->call("folder_lock_relock", {{"id", id}});
    std::optional<StoppingShare> share;
    serve_cipher_folder(*driver, id, home / "aside", share);
    driver->call("folder_lock_unlock", {{"id", id}});
    ASSERT_EQ(must(read_file(folder / "note.txt")), "plain");
    share->stop();

    const auto began = std::chrono::steady_clock::now();
    const auto since_quit = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - began); };
    auto exited = std::async(std::launch::async, [&] { return driver->quit(); });
    const bool ended = driver->await_output_end(60s);
    const auto output_ended = since_quit();
    const bool plaintext_gone = !path_exists(folder / "note.txt");
    share->resume();
    const auto code = exited.get();
    std::cout << fmt::format(
        "a quit with a cipher folder that stopped answering: the program's output {} {:.1f} s after the quit began; "
        "the folder's plaintext {} then\n",
        ended ? "ended" : "had not ended", output_ended.count(), plaintext_gone ? "was gone" : "could still be read");
    EXPECT_TRUE(ended) << "the exit waited for the cipher folder";
    EXPECT_LT(output_ended.count(), 15.0);
    EXPECT_TRUE(plaintext_gone);
    EXPECT_EQ(code, 0);
    // Once the share answers again, the next start finds the folder locked, with what it held.
    {
        const Driver second(home);
        EXPECT_EQ(second.call("folder_lock_get", {{"id", id}})["state"], "locked");
        second.call("folder_lock_unlock", {{"id", id}});
        EXPECT_EQ(read_file(folder / "note.txt").value_or("<unreadable>"), "plain");
        second.call("folder_lock_relock", {{"id", id}});
    }
}

/// Seconds since `since`.
double seconds_since(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The same quit, and then a start while that share still doesn't answer: the start is ready, every other folder and
// every other command is answered, and the stuck folder's own commands are told within a bound that its encrypted
// copy doesn't answer, instead of holding up the commands after them. Once the share answers, the folder is settled
// as a start settles it: locked, with what it held.
TEST(StartWithACipherFolderOnAStoppedShare, IsReadyAndAnswersEveryCommandWithinItsBound) {
    const TempHome home;
    const auto stuck_folder = home / "work/docs";
    const auto other_folder = home / "other";
    must(create_folders(stuck_folder));
    must(create_folders(other_folder));
    must(write_file_atomically(stuck_folder / "note.txt", "plain"));
    must(write_file_atomically(other_folder / "other.txt", "other"));
    std::optional<Driver> driver(std::in_place, home);
    if (const auto missing = fuse_missing(*driver)) {
        GTEST_SKIP() << *missing;
    }
    const auto stuck_id = lock_in_mount_mode(*driver, stuck_folder);
    const auto other_id = lock_in_mount_mode(*driver, other_folder);
    driver->call("folder_lock_relock", {{"id", other_id}});
    driver->call("folder_lock_relock", {{"id", stuck_id}});
    std::optional<StoppingShare> share;
    serve_cipher_folder(*driver, stuck_id, home / "aside", share);
    driver->call("folder_lock_unlock", {{"id", stuck_id}});
    share->stop();
    EXPECT_EQ(driver->quit(), 0);
    driver.reset();

    const auto starting = std::chrono::steady_clock::now();
    std::optional<Driver> second(std::in_place, home);
    const auto ready = seconds_since(starting);
    struct Asked {
        std::string what;
        Answer answer;
        double seconds;
    };
    std::vector<Asked> asked;
    const auto ask = [&](std::string what, const std::string& command, Json args = Json::object()) {
        const auto began = std::chrono::steady_clock::now();
        auto answer = second->invoke(command, std::move(args));
        asked.push_back({std::move(what), std::move(answer), seconds_since(began)});
    };
    ask("the credentials", "vault_list_credentials");
    ask("the folder list", "folder_lock_list");
    ask("the other folder", "folder_lock_get", {{"id", other_id}});
    ask("the other folder's unlock", "folder_lock_unlock", {{"id", other_id}});
    const auto other_text = read_file(other_folder / "other.txt");
    ask("the stuck folder", "folder_lock_get", {{"id", stuck_id}});
    ask("the stuck folder's unlock", "folder_lock_unlock", {{"id", stuck_id}});
    ask("the stuck folder's lock", "folder_lock_relock", {{"id", stuck_id}});
    ask("the credentials again", "vault_list_credentials");

    std::cout << fmt::format("a start with a cipher folder on a stopped share was ready {:.2f} s after it began\n",
                             ready);
    for (const auto& [what, answer, seconds] : asked) {
        std::cout << fmt::format("  {} answered {} after {:.2f} s\n", what, answer ? "ok" : dump_json(answer.error()),
                                 seconds);
    }
    // As long as any start takes on a busy machine: nothing waits for the share.
    EXPECT_LT(ready, 20.0);
    for (const size_t answered : {0, 1, 2, 3, 7}) {
        EXPECT_TRUE(asked[answered].answer) << asked[answered].what;
        // Past the stuck folder's bound, nothing waits for it.
        EXPECT_LT(asked[answered].seconds, 2 * std::chrono::duration<double>(folder_lock::cipher_patience).count())
            << asked[answered].what;
    }
    EXPECT_EQ(asked[1].answer.value_or(Json()).size(), 2u);
    EXPECT_EQ(other_text.value_or("<unreadable>"), "other");
    for (const size_t stuck : {4, 5, 6}) {
        const auto& answer = asked[stuck].answer;
        ASSERT_FALSE(answer) << asked[stuck].what;
        EXPECT_EQ(answer.error().value("code", ""), "BACKEND_UNAVAILABLE") << dump_json(answer.error());
        EXPECT_LT(asked[stuck].seconds, 15.0) << asked[stuck].what;
    }
    EXPECT_TRUE(asked[7].answer);

    // A quit while the folder is still being settled waits for it no longer than for a folder that can't save.
    const auto quitting = std::chrono::steady_clock::now();
    auto exited = std::async(std::launch::async, [&] { return second->quit(); });
    const bool ended = second->await_output_end(60s);
    const auto quit_took = seconds_since(quitting);
    share->resume();
    EXPECT_EQ(exited.get(), 0);
    second.reset();
    std::cout << fmt::format("a quit meanwhile: the program's output {} {:.2f} s after the quit began\n",
                             ended ? "ended" : "had not ended", quit_took);
    EXPECT_TRUE(ended);
    EXPECT_LT(quit_took, 15.0);

    // Once the share answers again, the start still waiting for it settles the folder as any start does.
    share->stop();
    const Driver third(home);
    share->resume();
    const auto resumed = std::chrono::steady_clock::now();
    const bool settled = eventually([&] {
        const auto folder = third.invoke("folder_lock_get", {{"id", stuck_id}});
        return folder && (*folder)["state"] == "locked";
    });
    std::cout << fmt::format("once the share answered again, the stuck folder was {} {:.2f} s later\n",
                             settled ? "locked" : "still not locked", seconds_since(resumed));
    ASSERT_TRUE(settled);
    third.call("folder_lock_unlock", {{"id", stuck_id}});
    EXPECT_EQ(read_file(stuck_folder / "note.txt").value_or("<unreadable>"), "plain");
    third.call("folder_lock_relock", {{"id", stuck_id}});
    // The quit locked it, with what it held.
    EXPECT_EQ(third.call("folder_lock_get", {{"id", other_id}})["state"], "locked");
}

// Two mounted folders, one whose cipher folder lies on a share that stopped answering, the other on the plain disk with
// a program appending to a file in it: the stuck one costs the other nothing. Whichever of them the quit reaches first,
// the plain one keeps every write that returned, and the quit ends within its bound.
TEST(QuitWithTwoFoldersOneOnAStoppedShare, KeepsEveryWriteOfTheOther) {
    const TempHome home;
    fs::path stuck_folder = home / "stuck";
    fs::path plain_folder = home / "logs";
    must(create_folders(stuck_folder));
    must(create_folders(plain_folder));
    std::optional<Driver> driver(std::in_place, home);
    if (const auto missing = fuse_missing(*driver)) {
        GTEST_SKIP() << *missing;
    }
    auto stuck_id = lock_in_mount_mode(*driver, stuck_folder);
    auto plain_id = lock_in_mount_mode(*driver, plain_folder);
    // The folders are locked in the order of their ids: the stuck one goes first, where it held up the other.
    if (plain_id < stuck_id) {
        std::swap(stuck_id, plain_id);
        std::swap(stuck_folder, plain_folder);
    }
    driver->call("folder_lock_relock", {{"id", stuck_id}});
    std::optional<StoppingShare> share;
    serve_cipher_folder(*driver, stuck_id, home / "aside", share);
    driver->call("folder_lock_unlock", {{"id", stuck_id}});
    auto writer = start_appender(plain_folder / "app.log", {4 << 10, 0});
    ASSERT_EQ(must(writer.output().read_line(60s)), "running");
    share->stop();

    const auto began = std::chrono::steady_clock::now();
    auto exited = std::async(std::launch::async, [&] { return driver->quit(); });
    const bool ended = driver->await_output_end(60s);
    const auto output_ended = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const auto summary = must(writer.output().read_line(90s));
    share->resume();
    ASSERT_TRUE(summary);
    const auto written = must(parse_json(*summary));
    ASSERT_TRUE(writer.wait(30s));
    EXPECT_EQ(exited.get(), 0);
    driver.reset();

    const Driver second(home);
    second.call("folder_lock_unlock", {{"id", plain_id}});
    const auto kept = read_file(plain_folder / "app.log");
    const auto acknowledged = *as_uint(written["acknowledged"]);
    const size_t kept_bytes = kept ? kept->size() : 0;
    std::cout << fmt::format(
        "a quit with one folder on a stopped share and another held open, 4 KiB writes: {} of {} acknowledged bytes "
        "of the other kept{}; the writer's failure: {}; the program's output {} {:.1f} s after the quit began\n",
        kept_bytes, acknowledged, kept ? "" : " (no file at all)", dump_json(written["failure"]),
        ended ? "ended" : "had not ended", output_ended);
    EXPECT_TRUE(ended) << "the exit waited for the stopped share";
    EXPECT_LT(output_ended, 15.0);
    ASSERT_TRUE(kept) << kept.error().message();
    EXPECT_EQ(kept_bytes, acknowledged);
    EXPECT_EQ(agreeing_bytes(*kept, 4 << 10), kept_bytes);
    second.call("folder_lock_relock", {{"id", plain_id}});
}

/// Seconds from asking the program to quit to its end.
double quit_seconds(Driver& driver) {
    const auto quitting = std::chrono::steady_clock::now();
    EXPECT_EQ(driver.quit(), 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - quitting).count();
}

// A folder that another program holds a file of is detached as the program ends, with what was written kept: the quit
// costs about what it costs with the folder free, not waits for a program that is not letting go.
TEST(QuitWithAFolderInUse, TakesAboutWhatAQuitWithTheFolderFreeTakes) {
    const TempHome home;
    const auto folder = home / "docs";
    must(create_folders(folder));
    const std::string text = "kept through the quit\n";
    std::string id;
    double free_seconds = 0;
    {
        Driver driver(home);
        if (const auto missing = fuse_missing(driver)) {
            GTEST_SKIP() << *missing;
        }
        id = lock_in_mount_mode(driver, folder);
        ASSERT_EQ(driver.call("folder_lock_get", {{"id", id}})["state"], "unlocked");
        must(write_file_atomically(folder / "held.txt", text));
        free_seconds = quit_seconds(driver);
    }
    double busy_seconds = 0;
    {
        Driver driver(home);
        driver.call("folder_lock_unlock", {{"id", id}});
        // A reader that keeps the file open and never lets go by itself.
        auto holder = must(ChildProcess::start(
            {.program = "/bin/sh", .args = {"-c", "exec sleep 60 < \"$0\"", (folder / "held.txt").native()}}));
        const auto held = fs::path("/proc") / std::to_string(holder.pid()) / "fd" / "0";
        ASSERT_TRUE(eventually([&] {
            std::error_code error;
            return fs::read_symlink(held, error) == folder / "held.txt";
        }));
        busy_seconds = quit_seconds(driver);
        holder.kill();
    }
    std::cout << fmt::format("the quit took {:.2f} s with a file held open in the folder, {:.2f} s with it free\n",
                             busy_seconds, free_seconds);
    EXPECT_LT(busy_seconds, free_seconds + 1.0);

    const Driver driver(home);
    EXPECT_EQ(driver.call("folder_lock_get", {{"id", id}})["state"], "locked");
    driver.call("folder_lock_unlock", {{"id", id}});
    EXPECT_EQ(must(read_file(folder / "held.txt")), text);
    driver.call("folder_lock_relock", {{"id", id}});
}

INSTANTIATE_TEST_SUITE_P(Folders, QuitWhileAppending,
                         testing::Values(Appending{4 << 10, 16}, Appending{64 << 10, 16}, Appending{4 << 10, 0}),
                         [](const auto& info) {
                             return fmt::format("Blocks{}KiB{}", info.param.block >> 10,
                                                info.param.fsync_every == 0
                                                    ? std::string("NeverSynced")
                                                    : fmt::format("SyncedEvery{}", info.param.fsync_every));
                         });

}  // namespace
}  // namespace tavik::test
