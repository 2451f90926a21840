/*
 * Runs real programs through run_process, ChildProcess and run_secret_child, and checks how they
 * are fed, drained, stopped and reaped. run_process covers a whole run in one call; a ChildProcess
 * is started first, then written to, read, ended and waited for step by step. The readers of
 * process data are tried on fixed text and on the test's own process. Long sleeps stand for
 * children that would not end by themselves, so a test that passes quickly shows that they were
 * ended.
 */
#include "base/process.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <thread>

#include "base/secret_child.h"
#include "support/eventually.h"
#include "support/places.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using Kind = ProcessError::Kind;

ProcessSpec shell(std::string script) {
    return {.program = "sh", .args = {"-c", std::move(script)}};
}

TEST(Process, FeedsAndDrainsMoreThanAPipeHolds) {
    // One MiB is more than a pipe holds by default. tee stops reading once its outputs are full,
    // so input and both outputs have to be served together, or parent and child would wait for
    // each other.
    const std::string input(1 << 20, 'x');
    const auto output = must(run_process(shell("tee /dev/stderr; exit 3"), {.input = input}));
    EXPECT_TRUE(output.out == input && output.err == input);
    EXPECT_EQ(output.status.code, 3);
    // true exits without reading, so the input meets a closed pipe; that must neither fail the run
    // nor end the test program with SIGPIPE.
    EXPECT_TRUE(must(run_process({"true"}, {.input = input})).status.success());
    // The shell dies of this signal only if it did not inherit SIGPIPE as ignored.
    EXPECT_EQ(must(run_process(shell("kill -PIPE $$"))).status.signal, SIGPIPE);
}

TEST(Process, KeepsTheEndOfExcessOutput) {
    // Of 300,003 bytes the last three stay and the rest are counted as dropped.
    const auto output = must(run_process(shell("head -c 300000 /dev/zero; printf end"), {.capture_limit = 3}));
    EXPECT_EQ(output.out, "end");
    EXPECT_EQ(output.out_dropped, 300000U);
}

TEST(Process, GetsExactlyTheEnvironmentAndDescriptorsItIsGiven) {
    // Names differ by case, and of the two values for A the later one wins.
    const ProcessSpec env{.program = "env", .inherit_env = false, .env = {{"A", "1"}, {"a", "2"}, {"A", "3"}}};
    EXPECT_EQ(must(run_process(env)).out, "A=3\na=2\n");
    EXPECT_EQ(must(run_process({.program = "printenv", .args = {"PATH"}, .env_remove = {"PATH"}})).out, "");

    // dup gives a descriptor without close-on-exec, which a child would inherit unless it is shut
    // out.
    const UniqueFd inheritable(dup(STDERR_FILENO));
    EXPECT_EQ(must(run_process(shell("ls /proc/$$/fd"))).out, "0\n1\n2\n");
}

TEST(Process, RefusesWhatItCannotStartFaithfully) {
    const TempHome home;
    fs::permissions(home.write("planted", "#!/bin/sh\n"), fs::perms::owner_all);
    // The planted script can be run and lies in the working directory, which the "." in PATH
    // names, yet it must not start. A NUL would cut the argument short, and a name holding = would
    // be read as A with the value B=C.
    for (const auto& spec : std::vector<ProcessSpec>{
             {.program = "planted", .cwd = home.path(), .env = {{"PATH", ":."}}},
             {.program = "true", .cwd = home / "missing"},
             {.program = "true", .args = {std::string("a\0b", 3)}},
             {.program = "true", .env = {{"A=B", "C"}}},
         }) {
        const auto result = run_process(spec);
        EXPECT_TRUE(!result && result.error().kind == Kind::Start);
    }
}

TEST(ProcReaders, ReadFieldsPastANameThatHoldsAnythingAndTableNumbersInTheirOwnUnit) {
    // The name itself holds spaces and parentheses, so fields count from the last closing one: S
    // is field 3, 17 is field 4 and 98765 is field 22.
    const std::string stat = "42 (a) b (c 7) S 17 42 42 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 98765 1000 2";
    EXPECT_EQ(number_in_stat(stat, 4), 17U) << "the parent";
    EXPECT_EQ(start_time_in_stat(stat), 98765U);
    EXPECT_EQ(number_in_stat(stat, 3), std::nullopt) << "the state is a letter";
    EXPECT_EQ(number_in_stat(stat, 40), std::nullopt);
    EXPECT_EQ(number_in_stat("42 no name 17", 4), std::nullopt);

    const std::string table =
        "MemTotalish:  9 kB\nMemTotal:       16000000 kB\nVmRSS:\t  1234 kB\nThreads: 3\nBad: x kB\n";
    EXPECT_EQ(number_in_proc_table(table, "MemTotal"), 16000000U) << "a longer name is another line";
    EXPECT_EQ(number_in_proc_table(table, "VmRSS"), 1234U);
    EXPECT_EQ(number_in_proc_table(table, "Threads"), 3U);
    EXPECT_EQ(number_in_proc_table(table, "Bad"), std::nullopt);
    EXPECT_EQ(number_in_proc_table(table, "MemAvailable"), std::nullopt);
}

TEST(ProcReaders, ListThisProcessByIdAndName) {
    const auto own = static_cast<uint32_t>(getpid());
    EXPECT_THAT(running_process_ids(), ::testing::Contains(own));
    EXPECT_EQ(process_name(own).value_or("") + "\n", must(read_file("/proc/self/comm")));
    EXPECT_EQ(process_name(0), std::nullopt);
}

TEST(Process, TakesItsDescendantsAlong) {
    auto child = must(ChildProcess::start(shell("trap '' TERM; sleep 600 & echo started; wait")));
    // Waiting for this line makes sure that the trap is set before the child is terminated.
    EXPECT_EQ(must(child.output().read_line(30s)), "started");
    EXPECT_FALSE(child.wait(0ms));
    // The shell ignores SIGTERM and sleep inherits that, so SIGKILL has to follow after 1 ms. The
    // output reaches its end only once sleep, which holds it open too, is gone.
    child.terminate(1ms);
    EXPECT_EQ(must(child.output().read_to_end(30s)), "");
    EXPECT_EQ(child.wait()->signal, SIGKILL);

    // The shell ends at once, but the sleep left behind keeps the output open; the run must not
    // wait for it.
    EXPECT_EQ(must(run_process(shell("sleep 600 & echo left"), {.timeout = 30s})).out, "left\n");
}

// The kernel ends a worker when the thread that started it ends; the program's threads come and go, and its workers
// end with the program alone.
TEST(Process, AWorkerEndsWithTheProgramAndOutlivesTheThreadThatStartedIt) {
    // It says what it is to be sent when its parent ends, then waits for its input to end.
    const std::string script =
        "import ctypes, sys\n"
        "signal = ctypes.c_int()\n"
        "ctypes.CDLL(None).prctl(2, ctypes.byref(signal))\n"
        "print(signal.value, flush=True)\n"
        "sys.stdin.read()\n";
    std::optional<ChildProcess> child;
    pid_t starter = 0;
    std::thread([&] {
        starter = ::gettid();
        child.emplace(must(ChildProcess::start({"/usr/bin/python3", {"-c", script}})));
    }).join();
    // join can return a little before the kernel has removed the thread, so the check waits until
    // its entry is gone.
    ASSERT_TRUE(eventually([&] { return !fs::exists(fmt::format("/proc/self/task/{}", starter)); }));
    // This shows that the signal is set at all; otherwise outliving the thread would prove
    // nothing.
    EXPECT_EQ(must(child->output().read_line(30s)), std::to_string(SIGKILL));
    EXPECT_FALSE(child->wait(0ms)) << "it ended with the thread";
    child->close_input();
    EXPECT_EQ(child->wait(30s)->code, 0);
}

TEST(Process, EndsAtItsDeadlineOrWhenStopped) {
    EXPECT_EQ(run_process({"yes"}, {.timeout = 30ms, .capture_limit = 10}).error().kind, Kind::TimedOut);

    auto child = must(ChildProcess::start({"sleep", {"600"}}));
    std::stop_source stop;
    // The request may come before communicate begins or while it waits; either way the result must
    // be Stopped.
    const std::jthread stopper([&] { stop.request_stop(); });
    EXPECT_EQ(child.communicate({.stop = stop.get_token()}).error().kind, Kind::Stopped);
    EXPECT_EQ(child.wait()->signal, SIGTERM);
}

TEST(Process, ConversesLineByLine) {
    auto child = must(ChildProcess::start({"cat"}));
    must(child.write("one\n\nlast"));
    EXPECT_EQ(must(child.output().read_line(30s)), "one");
    EXPECT_EQ(must(child.output().read_line(30s)), "");
    // "last" has no newline yet, so this read fails on time. The text is not lost: it comes as a
    // line once the input is closed, and nullopt then marks the end.
    EXPECT_FALSE(child.output().read_line(1ms));
    child.close_input();
    EXPECT_EQ(must(child.output().read_line(30s)), "last");
    EXPECT_EQ(must(child.output().read_line(30s)), std::nullopt);
    EXPECT_TRUE(child.wait(30s)->success());
}

TEST(SecretChild, MasksItsSecretsAndNamesItsFailures) {
    // TOKEN is set twice and the secret value must win. It is masked both as it stands and in
    // base64.
    SecretChildRequest request{.program = "/bin/sh",
                               .args = {"-c", "echo $TOKEN $PWD; printf %s $TOKEN | base64 >&2; exit 1"},
                               .cwd = "/usr",
                               .env = {{"TOKEN", "overridden"}},
                               .secret_env = {{"TOKEN", "top-secret"}},
                               .timeout = Duration::max(),
                               .max_output_bytes = 100};
    const auto output = must(run_secret_child(request, {}));
    EXPECT_EQ(output.out, "●●●●●●●● /usr\n");
    EXPECT_EQ(output.err, "●●●●●●●●\n");
    EXPECT_EQ(output.exit_code, 1);

    request.args = {"-c", "sleep 600"};
    // The message counts whole seconds, so 10 ms reads as 0, and it names the program without its
    // folder.
    request.timeout = 10ms;
    EXPECT_EQ(run_secret_child(request, {}).error().text, "sh 超过 0 秒未结束，已终止");
    request.program = "/missing/cargo";
    EXPECT_THAT(run_secret_child(request, {}).error().text, testing::StartsWith("启动 cargo 失败: No such file"));
}

TEST(ProcessTree, HoldsEachProcessOnceWhateverTheMapRepeats) {
    // The map leads from a parent to its children. The root belongs to the tree even when the map
    // lacks it, the loop 1, 2, 1 must end, and 4 counts once under two parents.
    const std::vector<std::tuple<std::map<ProcessId, std::vector<ProcessId>>, ProcessId, std::set<ProcessId>>> cases = {
        {{}, 1, {1}},
        {{{2, {3}}}, 1, {1}},
        {{{1, {2}}, {2, {1}}}, 1, {1, 2}},
        {{{1, {2, 3}}, {2, {4}}, {3, {4}}}, 1, {1, 2, 3, 4}},
    };
    for (const auto& [children, root, tree] : cases) EXPECT_EQ(collect_process_tree(children, root), tree);
}

TEST(ProcessTree, ReadsTheMachinesProcessesAndTheirMemory) {
    const auto children = read_process_children();
    const auto own = static_cast<ProcessId>(getpid());
    // An assertion, because at() below would throw if the parent were not in the map.
    ASSERT_TRUE(children.contains(static_cast<ProcessId>(getppid())));
    EXPECT_THAT(children.at(static_cast<ProcessId>(getppid())), ::testing::Contains(own));
    EXPECT_GT(process_memory(own).value_or(0), 0U);
}

}  // namespace
}  // namespace tavik::test
