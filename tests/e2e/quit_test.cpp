// A quit that comes while an agent's call is under way: the agent, through the bridge, gets the call's own answer, and
// what the answer says was done is done.
#include <fstream>
#include <future>

#include "base/text.h"
#include "e2e/stopping_share.h"
#include "support/driver.h"
#include "support/mcp_client.h"
#include "support/stalled_share.h"

namespace tavik::test {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using Milliseconds = std::chrono::duration<double, std::milli>;

/// Large enough that the work is still going on when the quit comes right after the approval.
constexpr size_t file_bytes = size_t{512} << 20;

fs::path write_large_file(const TempHome& home) {
    const auto path = home / "work/large.bin";
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t at = 0; at < block.size(); ++at) block[at] = static_cast<char>(at * 131 % 251);
    for (size_t written = 0; written < file_bytes; written += block.size()) {
        block[written / block.size() % block.size()] ^= 1;
        file.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return path;
}

class QuitDuringACall : public testing::Test {
protected:
    QuitDuringACall() {
        driver.call("file_lock_setup_recovery");
        driver.call("file_lock_confirm_recovery");
        send("initialize", json(R"({"protocolVersion": "2025-06-18", "capabilities": {},
                                     "clientInfo": {"name": "a", "version": "1"}})"));
        receive();
    }

    void send(std::string_view method, const Json& params) {
        must(bridge.write(dump_json({{"jsonrpc", "2.0"}, {"id", method}, {"method", method}, {"params", params}}) +
                          "\n"));
    }
    Json receive() { return json(must(bridge.output().read_line(120s)).value()); }

    /// Calls the tool through the bridge, approves it and asks the program to end at once; returns the text of the
    /// answer that the agent got.
    std::string call_and_quit(std::string_view tool, const Json& arguments) {
        send("tools/call", {{"name", tool}, {"arguments", arguments}});
        constexpr std::string_view prefix = "approval-";
        const auto window = driver.await_opened(prefix);
        driver.call("vault_approval_resolve", {{"requestId", window.substr(prefix.size())}, {"decision", "approve"}},
                    window);
        const auto quit_began = std::chrono::steady_clock::now();
        auto exited = std::async(std::launch::async, [&] {
            const auto code = driver.quit();
            return std::pair(code, Milliseconds(std::chrono::steady_clock::now() - quit_began));
        });
        const auto answer = receive();
        const Milliseconds answered(std::chrono::steady_clock::now() - quit_began);
        const auto [code, exit_time] = exited.get();
        EXPECT_EQ(code, 0);
        std::cout << fmt::format(
            "{}: the agent's answer came {:.0f} ms after the quit began, the exit took {:.0f} ms\n", tool,
            answered.count(), exit_time.count());
        const auto& content = member(member(answer, "result"), "content");
        return string_at(elements(content).at(0), "text").value_or(dump_json(answer));
    }

    TempHome home;
    Driver driver{home};
    ChildProcess bridge = must(ChildProcess::start(
        {.program = program_path("tavik-mcp"), .inherit_env = false, .env = isolated_environment(home)}));
    const fs::path file = write_large_file(home);
};

TEST_F(QuitDuringACall, AnEncryptionThatTheQuitFinishesIsAnsweredAsDone) {
    const auto answer = call_and_quit("file_lock_encrypt", {{"paths", {file}}});
    EXPECT_THAT(answer, HasSubstr("✓ 已加密 1 个文件")) << answer;
    EXPECT_FALSE(path_exists(file)) << "the answer says the plaintext was replaced";
}

TEST_F(QuitDuringACall, APackThatTheQuitFinishesIsAnsweredAsMade) {
    const auto answer = call_and_quit("share_pack_create", {{"files", {file}}});
    EXPECT_THAT(answer, HasSubstr("✓ 已打包 1 个文件")) << answer;
    const auto line = split_lines(answer).at(0);
    const auto arrow = line.find("→ ");
    ASSERT_NE(arrow, std::string_view::npos) << answer;
    const fs::path pack(std::string(trim(line.substr(arrow + std::string_view("→ ").size()))));
    EXPECT_TRUE(path_exists(pack)) << pack;
}

// An agent names a file on a share that stopped answering: the call waits in the kernel, before any approval, where
// no stop reaches. The quit tells the call to stop, the agent learns that it was cancelled, and the program ends
// without waiting for the share, but for the one thread that the kernel holds in it, which goes with the share.
TEST(QuitWithACallStuckOnAShare, EndsAtOnceAndTellsTheAgent) {
    TempHome home;
    Driver driver(home);
    std::optional<StalledShare> share(std::in_place, home / "share");
    const auto call =
        McpClient(home).begin_call("share_pack_create", {{"files", {(share->path() / "report.pdf").native()}}});
    ASSERT_TRUE(share->await_held(1, 30s)) << "the call never reached the share";

    const auto began = std::chrono::steady_clock::now();
    const auto since_quit = [&] { return Milliseconds(std::chrono::steady_clock::now() - began); };
    auto exited = std::async(std::launch::async, [&] { return driver.quit(); });
    const auto answer = call.answer();
    const auto answered = since_quit();
    const bool ended = driver.await_output_end(30s);
    const auto output_ended = since_quit();
    share.reset();
    const auto code = exited.get();
    std::cout << fmt::format(
        "a call stuck on a share: the agent's answer came {:.0f} ms after the quit began, the program's output {} "
        "{:.0f} ms after it, and its exit code once the share went, {:.0f} ms after it\n",
        answered.count(), ended ? "ended" : "had not ended", output_ended.count(), since_quit().count());
    EXPECT_TRUE(ended) << "the exit waited for the share";
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(answer.is_error);
    EXPECT_EQ(answer.text, "操作已取消");
}

// A call that goes on regardless of its stop is answered as cancelled at the quit's bound and left to its thread, which
// the end of the process cuts off before it writes its row: the exit writes it.
TEST(QuitPastACallAtTheBound, LeavesTheCallsAuditRow) {
    TempHome home;
    std::optional<Driver> driver(std::in_place, home);
    std::optional<StalledShare> share(std::in_place, home / "share");
    const auto call = McpClient(home).begin_call("workspace_register",
                                                 {{"name", "stuck"}, {"path", (share->path() / "repo").native()}});
    ASSERT_TRUE(share->await_held(1, 30s)) << "the call never reached the share";
    const auto began = std::chrono::steady_clock::now();
    auto exited = std::async(std::launch::async, [&] { return driver->quit(); });
    const auto answer = call.answer();
    const auto answered = std::chrono::duration<double>(std::chrono::steady_clock::now() - began);
    EXPECT_TRUE(driver->await_output_end(60s)) << "the exit waited for the share";
    share.reset();
    EXPECT_EQ(exited.get(), 0);
    driver.reset();

    const Driver again(home);
    const auto rows = again.call("vault_list_audit_logs", {{"filter", {{"capability_name", "workspace_register"}}}});
    std::cout << fmt::format("a call answered {:.1f} s after the quit began ({}) left {} audit rows\n",
                             answered.count(), answer.text, rows.size());
    EXPECT_TRUE(answer.is_error);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.at(0).at("status"), "error");
    EXPECT_THAT(as_string(rows.at(0).at("error_message")).value_or(""), HasSubstr("Tavik 正在退出"));
}

// A pack made from the page that is still under way when the quit's bound is up: its file lies on a share that stops
// answering once the pack has begun, so that it runs past any bound on any machine. The quit waits for it no longer
// than for a command stuck from the start, and tells the page that it was cancelled.
TEST(QuitDuringALongPackFromThePage, EndsWithinTheBoundAndTellsThePage) {
    TempHome home;
    const auto source = home / "source";
    must(create_folders(source));
    {
        // Sparse, so that it takes no room, and written beside the share, so that no read of it is cached.
        std::ofstream large(source / "large.bin", std::ios::binary);
        large.seekp((std::streamoff{2} << 30) - 1);
        large.put('\0');
    }
    const auto served = home / "share";
    must(create_folders(served));
    std::optional<StoppingShare> share(std::in_place, source, served);
    std::optional<Driver> driver(std::in_place, home);
    constexpr int id = 1 << 20;
    driver->send_line(dump_json({{"id", id},
                                 {"invoke", "share_pack_create"},
                                 {"args",
                                  {{"items", {{{"kind", "path"}, {"value", (served / "large.bin").native()}}}},
                                   {"password", "long enough"},
                                   {"dest", (home / "large.tvks").native()},
                                   {"recipientIds", Json::array()}}}}));
    EXPECT_EQ(member(driver->await_event("share://progress"), "phase"), "pack");
    share->stop();

    const auto began = std::chrono::steady_clock::now();
    auto exited = std::async(std::launch::async, [&] { return driver->quit(); });
    const auto answer = driver->await([&](const Json& message) { return message.value("id", 0) == id; });
    const bool ended = driver->await_output_end(60s);
    const auto output_ended = std::chrono::duration<double>(std::chrono::steady_clock::now() - began);
    share->resume();
    EXPECT_EQ(exited.get(), 0);
    std::cout << fmt::format("a long pack from the page: the program's output {} {:.1f} s after the quit began\n",
                             ended ? "ended" : "had not ended", output_ended.count());
    EXPECT_TRUE(ended) << "the exit waited for the pack";
    EXPECT_LT(output_ended.count(), 20.0);
    EXPECT_EQ(dump_json(answer["error"]["message"]), dump_json("操作已取消")) << dump_json(answer);
    EXPECT_FALSE(path_exists(home / "large.tvks"));
}

/// A quit while the page's command `id` is under way: its answer, and when that came and when the program's output
/// ended, in seconds from the quit's beginning; `exited` gives the exit code.
struct QuitPastACommand {
    Json answer;
    double answered = 0;
    bool ended = false;
    double output_ended = 0;
    std::future<int> exited;
};

QuitPastACommand quit_past_a_command(Driver& driver, int id) {
    const auto began = std::chrono::steady_clock::now();
    const auto since_quit = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    };
    QuitPastACommand quit;
    quit.exited = std::async(std::launch::async, [&driver] { return driver.quit(); });
    quit.answer = driver.await([&](const Json& message) { return message.value("id", 0) == id; });
    quit.answered = since_quit();
    quit.ended = driver.await_output_end(60s);
    quit.output_ended = since_quit();
    return quit;
}

/// What is left in a folder and below it: its entries, and their bytes.
std::pair<size_t, uintmax_t> left_in(const fs::path& folder) {
    if (!path_exists(folder)) return {0, 0};
    std::pair<size_t, uintmax_t> left;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        ++left.first;
        if (entry.is_regular_file()) left.second += entry.file_size();
    }
    return left;
}

/// A sparse file of that many bytes, which takes no room.
void write_sparse(const fs::path& path, std::streamoff size) {
    std::ofstream file(path, std::ios::binary);
    file.seekp(size - 1);
    file.put('\0');
}

/// A page's command that reads a large file from `served`, once `prepare` has put it in `source`.
struct LongRun {
    std::string name;
    std::function<void(const Driver& driver, const fs::path& source)> prepare;
    std::function<Json(const fs::path& served, const fs::path& out)> args;
};

class QuitDuringALongRunFromThePage : public testing::TestWithParam<LongRun> {};

// A run from the page whose file is read slowly, as from a share that answers but takes its time: still under way when
// the quit comes, however fast the machine. The quit stops it as it stops an agent's call, well inside the bound that
// it gives the pages' commands, and what the run wrote goes with it, the folder made for it too.
TEST_P(QuitDuringALongRunFromThePage, StopsItSoonAndLeavesNothingOfIt) {
    TempHome home;
    const auto source = home / "source";
    must(create_folders(source));
    const auto served = home / "share";
    must(create_folders(served));
    const auto out = home / "out";
    std::optional<Driver> driver(std::in_place, home);
    GetParam().prepare(*driver, source);
    const StoppingShare slow(source, served, {"--read-rate=32M"});
    constexpr int id = 1 << 20;
    driver->send_line(dump_json({{"id", id}, {"invoke", GetParam().name}, {"args", GetParam().args(served, out)}}));
    // Well under way: some of the file has been written.
    ASSERT_TRUE(eventually([&] { return left_in(out).second >= (uintmax_t{16} << 20); }));
    const auto [entries_before, bytes_before] = left_in(out);

    auto quit = quit_past_a_command(*driver, id);
    EXPECT_EQ(quit.exited.get(), 0);
    const auto [entries_after, bytes_after] = left_in(out);
    std::cout << fmt::format(
        "a long {} from the page, {} entries and {} bytes written in its folder when the quit came: the page was told "
        "after {:.2f} s, the program's output {} {:.2f} s after the quit began; left: {} entries, {} bytes{}\n",
        GetParam().name, entries_before, bytes_before, quit.answered, quit.ended ? "ended" : "had not ended",
        quit.output_ended, entries_after, bytes_after, path_exists(out) ? "" : " (the folder made for it is gone)");
    EXPECT_TRUE(quit.ended);
    EXPECT_LT(quit.output_ended, 7.5) << "the quit waited for the run as for a command stuck in the kernel";
    EXPECT_EQ(dump_json(quit.answer["error"]["message"]), dump_json("操作已取消")) << dump_json(quit.answer);
    EXPECT_FALSE(path_exists(out)) << "what the run wrote stayed";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, QuitDuringALongRunFromThePage,
    testing::Values(LongRun{"share_pack_create",
                            [](const Driver&, const fs::path& source) {
                                write_sparse(source / "large.bin", std::streamoff{2} << 30);
                            },
                            [](const fs::path& served, const fs::path& out) {
                                return Json{{"items", {{{"kind", "path"}, {"value", (served / "large.bin").native()}}}},
                                            {"password", "long enough"},
                                            {"dest", (out / "large.tvks").native()},
                                            {"recipientIds", Json::array()}};
                            }},
                    LongRun{"share_pack_extract",
                            [](const Driver& driver, const fs::path& source) {
                                const auto plain = source.parent_path() / "large.bin";
                                write_sparse(plain, std::streamoff{1} << 30);
                                driver.call("share_pack_create",
                                            {{"items", {{{"kind", "path"}, {"value", plain.native()}}}},
                                             {"password", "long enough"},
                                             {"dest", (source / "large.tvks").native()},
                                             {"recipientIds", Json::array()}});
                                fs::remove(plain);
                            },
                            [](const fs::path& served, const fs::path& out) {
                                return Json{{"path", (served / "large.tvks").native()},
                                            {"password", "long enough"},
                                            {"destDir", out.native()}};
                            }}),
    [](const auto& info) { return info.param.name == "share_pack_create" ? "Pack" : "Extraction"; });

/// A page's command whose path lies on a share that stopped answering.
struct StuckCommand {
    std::string name;
    std::function<Json(const fs::path& share, const TempHome& home)> args;
};

class QuitWithAPageCommandStuckOnAShare : public testing::TestWithParam<StuckCommand> {};

// The command waits in the kernel, where no stop reaches. The quit waits for it no longer than it waits for an agent's
// call, tells the page that it was cancelled, and ends without waiting for the share; the next start works at once.
TEST_P(QuitWithAPageCommandStuckOnAShare, EndsWithinTheBoundAndTellsThePage) {
    TempHome home;
    std::optional<Driver> driver(std::in_place, home);
    std::optional<StalledShare> share(std::in_place, home / "share");
    constexpr int id = 1 << 20;
    driver->send_line(
        dump_json({{"id", id}, {"invoke", GetParam().name}, {"args", GetParam().args(share->path(), home)}}));
    ASSERT_TRUE(share->await_held(1, 30s)) << "the command never reached the share";

    auto quit = quit_past_a_command(*driver, id);
    // Before the share goes: the first process is still held in the kernel.
    const auto started = std::chrono::steady_clock::now();
    const Driver second(home);
    const auto second_ready = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
    EXPECT_TRUE(second.call("vault_list_credentials").is_array());
    share.reset();
    const auto code = quit.exited.get();
    std::cout << fmt::format(
        "{} stuck on a share: the page's answer came {:.1f} s after the quit began, the program's output {} {:.1f} s "
        "after it; a second start was ready {:.1f} s later\n",
        GetParam().name, quit.answered, quit.ended ? "ended" : "had not ended", quit.output_ended,
        second_ready.count());
    EXPECT_TRUE(quit.ended) << "the exit waited for the share";
    EXPECT_LT(quit.output_ended, 20.0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(quit.answer["ok"], false);
    EXPECT_EQ(dump_json(quit.answer["error"]["message"]), dump_json("操作已取消")) << dump_json(quit.answer);
}

fs::path small_archive(const TempHome& home) {
    const auto source = home / "source";
    must(create_folders(source));
    must(write_file_atomically(source / "a.txt", "a"));
    const auto archive = home / "small.tar";
    const auto made =
        run_process({.program = "bsdtar", .args = {"-cf", archive.native(), "-C", source.native(), "a.txt"}});
    if (!made || !made->status.success()) throw std::runtime_error("bsdtar could not make the archive");
    return archive;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, QuitWithAPageCommandStuckOnAShare,
    testing::Values(
        StuckCommand{"archive_extract_to",
                     [](const fs::path& share, const TempHome& home) {
                         return Json{{"path", small_archive(home).native()}, {"dest", (share / "out").native()}};
                     }},
        StuckCommand{"folder_lock_create",
                     [](const fs::path& share, const TempHome&) {
                         return Json{{"input",
                                      {{"path", (share / "docs").native()},
                                       {"mode", "mount"},
                                       {"excludeRules", Json::array()},
                                       {"decoyEnabled", false}}}};
                     }}),
    [](const auto& info) { return info.param.name == "archive_extract_to" ? "Extraction" : "FolderLock"; });

}  // namespace
}  // namespace tavik::test
