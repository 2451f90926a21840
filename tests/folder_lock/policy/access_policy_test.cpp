/*
 * Checks how AccessPolicy judges a process, in two ways. The Policy fixture starts real programs
 * and asks about their pids, so the lookups of what the kernel says runs are tested along with the
 * verdict. The AccessPolicy tests pass in callbacks of a Threads object instead, which answer from
 * plain fields and count their calls, so that what is remembered and what is looked up again can
 * be pinned. A real child must first be seen running its own program, through image_of or a poll,
 * because until its exec it still has the image of this test.
 */
#include "folder_lock/policy/access_policy.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "support/eventually.h"
#include "support/places.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace folder_lock;

// Rules are matched against resolved paths. Where /bin is a link to /usr/bin, a rule for
// /bin/sleep would not match the program that runs.
std::string real(const fs::path& path) {
    return fs::canonical(path).string();
}

// The default argument suits sleep and copies of it: the child stays alive for a minute while the
// test asks about it. A script is started with an empty list instead.
ChildProcess start(const fs::path& program, std::vector<std::string> args = {"60"}) {
    auto child = must(ChildProcess::start({.program = program.string(), .args = std::move(args)},
                                          {.in = Stdio::Null, .out = Stdio::Null, .err = Stdio::Null}));
    return child;
}

/// Until the child has replaced our image with its own program.
std::string image_of(const ChildProcess& child, const fs::path& expected) {
    std::string image;
    const bool started = eventually([&] {
        const auto process = process_image_path(child.pid());
        image = process ? process->image_path : "";
        return image == expected.string();
    });
    // After a timeout the message shows the last image seen, or nothing if the process could not
    // be looked up.
    EXPECT_TRUE(started) << image;
    return image;
}

// Each rule gets the id 1, since these tests tell rules apart by their pattern, which is also what
// a refusal by a deny rule quotes.
ProcessRule rule(std::string pattern, RuleAction action = RuleAction::Allow, RuleKind kind = RuleKind::ExePath) {
    return {.id = 1, .kind = kind, .pattern = std::move(pattern), .action = action};
}

// Gives each test its own copy of sleep under another path and name, so that one program can be
// listed and the other not although both behave the same.
class Policy : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(sleep_, copied_);
        fs::permissions(copied_, fs::perms::owner_all);
    }

    const fs::path sleep_ = real("/bin/sleep");
    TempHome home_;
    const fs::path copied_ = home_ / "tools" / "napper";
    // A member only so that the folder is made during construction, after home_ and before SetUp
    // copies the program into it. Members are initialised in the order of their declaration, so
    // this one must stay below home_.
    bool made_ = fs::create_directories(home_ / "tools");
    AccessPolicy policy_;
};

TEST_F(Policy, AllowsTheListedProgramAndNamesWhyOthersAreRefused) {
    auto listed = start(copied_);
    auto other = start(sleep_);
    image_of(listed, copied_);
    image_of(other, sleep_);

    // A single star covers one path segment, so the copy directly in tools matches, while the
    // system's sleep lies elsewhere and is refused.
    policy_.set(PolicyMode::Allowlist, {rule((home_ / "tools/*").string())});
    EXPECT_TRUE(policy_.decide(listed.pid()).allowed());
    EXPECT_EQ(policy_.decide(other.pid()), AccessDecision::deny("「sleep」不在白名单中"));

    // A deny rule wins over a matching allow rule, wherever it stands.
    policy_.set(PolicyMode::Allowlist, {rule("**/napper"), rule("**/tools/nap*", RuleAction::Deny)});
    EXPECT_EQ(policy_.decide(listed.pid()), AccessDecision::deny("「napper」被拒绝规则命中：**/tools/nap*"));

    policy_.set(PolicyMode::Off, {});
    EXPECT_TRUE(policy_.decide(other.pid()).allowed());
}

TEST_F(Policy, AnUnknownProcessIsRefused) {
    auto child = start(sleep_);
    const auto pid = child.pid();
    child.kill();
    // A killed child keeps its pid as a zombie until it is waited for. Only after the wait does
    // the pid name no process.
    ASSERT_TRUE(child.wait(10s));
    // The rule matches any path, so the refusals below can only come from the missing identity and
    // not from the list.
    policy_.set(PolicyMode::Allowlist, {rule("**")});
    EXPECT_EQ(policy_.decide(pid), AccessDecision::deny(fmt::format("无法确认 PID {} 的身份", pid)));
    EXPECT_EQ(policy_.decide(0), AccessDecision::deny("无法确认 PID 0 的身份"));
}

TEST_F(Policy, AThreadIsJudgedAsItsProcess) {
    pid_t tid = 0;
    // This thread has ended once it is joined, so tid serves below as the id of a thread that is
    // gone. The other threads ask about themselves while they still run.
    std::thread([&] { tid = static_cast<pid_t>(syscall(SYS_gettid)); }).join();
    std::optional<ProcessIdentity> seen;
    std::thread([&] { seen = process_image_path(static_cast<pid_t>(syscall(SYS_gettid))); }).join();
    ASSERT_TRUE(seen);
    // The id that was asked about belongs to a thread and differs from the pid, yet the answer
    // carries the pid of the whole process.
    EXPECT_EQ(seen->pid, getpid());
    EXPECT_EQ(seen->image_path, real("/proc/self/exe"));
    EXPECT_GT(seen->start_time, 0u);
    EXPECT_FALSE(process_image_path(tid)) << "a thread that has ended";
    std::optional<std::string> image;
    std::optional<ProgramFile> file;
    std::thread([&] {
        // Both lookups run inside the thread, because its id leads nowhere after the join.
        image = image_path_of(static_cast<pid_t>(syscall(SYS_gettid)));
        file = running_file_of(static_cast<pid_t>(syscall(SYS_gettid)));
    }).join();
    EXPECT_EQ(image, real("/proc/self/exe"));
    ASSERT_TRUE(file);
    EXPECT_TRUE(mount_is_ours(file->mount)) << "reached through a mount of our own namespace";
    EXPECT_FALSE(image_path_of(tid));
    EXPECT_FALSE(image_path_of(0));
    EXPECT_FALSE(running_file_of(tid));
}

TEST_F(Policy, AScriptIsItsInterpreter) {
    const auto script = home_.write("tools/job.sh", "#!/bin/sh\nexec sleep 60\n");
    fs::permissions(script, fs::perms::owner_all);
    auto child = start(script, {});
    const auto shell = real("/bin/sh");
    // The shell runs the script, then becomes sleep: either is what the kernel says runs, never the script.
    std::string image;
    ASSERT_TRUE(eventually([&] {
        const auto process = process_image_path(child.pid());
        image = process ? process->image_path : "";
        return image == shell || image == sleep_.string();
    })) << image;

    policy_.set(PolicyMode::Allowlist, {rule(script.string())});
    EXPECT_FALSE(policy_.decide(child.pid()).allowed());
    // Both programs are listed because the child may still be the shell or already be sleep when
    // it is asked about.
    policy_.set(PolicyMode::Allowlist, {rule(shell), rule(sleep_.string())});
    EXPECT_TRUE(policy_.decide(child.pid()).allowed());
}

TEST_F(Policy, AProgramReplacedOnDiskKeepsItsPath) {
    auto child = start(copied_);
    image_of(child, copied_);
    const auto other = home_.write("tools/other", "#!/bin/sh\n");
    // The rename unlinks the file that is running and puts another under the same path. The kernel
    // then shows the program as that path with " (deleted)" after it, which must come off before
    // rules are matched.
    fs::rename(other, copied_);
    const auto process = process_image_path(child.pid());
    ASSERT_TRUE(process);
    EXPECT_EQ(process->image_path, copied_.string()) << "without the kernel's mark of a deleted file";

    policy_.set(PolicyMode::Allowlist, {rule(copied_.string())});
    EXPECT_TRUE(policy_.decide(child.pid()).allowed());
}

// A file whose real name ends in the kernel's mark must not pass for a deleted napper, or a rule
// for napper would let it in.
TEST_F(Policy, AFileNamedWithTheKernelsMarkOfADeletedFileKeepsItsWholeName) {
    const fs::path decorated = copied_.native() + " (deleted)";
    fs::copy_file(copied_, decorated);
    auto child = start(decorated);
    image_of(child, decorated);
    policy_.set(PolicyMode::Allowlist, {rule(copied_.string())});
    const auto named = policy_.decide(child.pid());
    std::cout << "[ figures  ] a running copy named \"" << decorated.filename().native()
              << "\": " << named.deny_reason.value_or("let in") << "\n";
    EXPECT_EQ(named, AccessDecision::deny("「napper (deleted)」不在白名单中"));

    // Deleted in turn, it bears the mark once more, and loses only that.
    fs::remove(decorated);
    // The kernel now shows "napper (deleted) (deleted)". Taking off one mark gives back the name
    // under which the child was started; taking off both would give the listed napper.
    image_of(child, decorated);
    EXPECT_EQ(policy_.decide(child.pid()), AccessDecision::deny("「napper (deleted)」不在白名单中"));
}

TEST_F(Policy, AProcessThatExecsIsJudgedAsItsNewProgram) {
    const auto shell = real("/bin/sh");
    // The shell waits in read, so it stays the shell until the test writes a line. The exec then
    // swaps the program within the same process, without a new pid.
    auto child = must(
        ChildProcess::start({.program = shell, .args = {"-c", fmt::format("read line; exec {} 60", sleep_.native())}},
                            {.in = Stdio::Pipe, .out = Stdio::Null, .err = Stdio::Null}));
    image_of(child, shell);
    policy_.set(PolicyMode::Allowlist, {rule(shell)});
    // Asked several times, so that a verdict remembered for this pid would be in place before the
    // exec and show up as a wrong answer after it.
    for (int asked = 0; asked < 3; ++asked) EXPECT_TRUE(policy_.decide(child.pid()).allowed());

    // The same process, the same pid and start time, now another program.
    must(child.write("go\n"));
    image_of(child, sleep_);
    EXPECT_EQ(policy_.decide(child.pid()), AccessDecision::deny("「sleep」不在白名单中"));
}

TEST_F(Policy, AProgramsFileIsTheFileThatItsPathNames) {
    auto child = start(copied_);
    image_of(child, copied_);
    const auto running = running_file_of(child.pid());
    ASSERT_TRUE(running);
    const auto named = file_named(copied_.native());
    const auto other = file_named(sleep_.native());
    ASSERT_TRUE(named && other);
    EXPECT_TRUE(running->same_file(*named));
    EXPECT_FALSE(running->same_file(*other));

    // A name is followed as it stands in our view, without links and without the file systems to avoid.
    fs::create_directory_symlink(home_ / "tools", home_ / "linked");
    EXPECT_FALSE(file_named((home_ / "linked/napper").native()));
    EXPECT_FALSE(file_named("tools/napper"));
    // This path leads to the copy as well, but a path with ".." in it is not followed.
    EXPECT_FALSE(file_named((home_ / "tools/../tools/napper").native()));
    struct stat home {};
    ASSERT_EQ(::stat(home_.path().c_str(), &home), 0);
    // The predicate tells which devices to avoid. With the device of the home folder named, the
    // copy is not found; with a predicate that avoids nothing, the same path is.
    EXPECT_FALSE(file_named(copied_.native(), [&](uint64_t device) { return device == home.st_dev; }));
    EXPECT_TRUE(file_named(copied_.native(), [](uint64_t) { return false; }));
}

// The timings are printed and not held to a limit, as they depend on the machine. What the test
// asserts is that each decision lets the program in, from either namespace.
TEST_F(Policy, ADecisionCostsAboutAsMuchElsewhereAsInOurOwnNamespace) {
    // Here -U makes a user namespace, -r maps the caller to root in it and -m makes a mount
    // namespace, which an ordinary user can't make without the first two. Some systems forbid
    // them, hence the trial run.
    const auto probe = run_process({.program = "unshare", .args = {"-Urm", "true"}}, {.timeout = 60s});
    if (!probe || !probe->status.success()) GTEST_SKIP() << "no user namespaces here";
    auto ours = start(copied_);
    auto elsewhere = start("/usr/bin/unshare", {"-Urm", copied_.native(), "60"});
    image_of(ours, copied_);
    // unshare enters the new namespaces first and then becomes the copy, so the wait is for both:
    // the expected path, and a mount that isn't ours.
    ASSERT_TRUE(eventually([&] {
        const auto file = running_file_of(elsewhere.pid());
        return image_path_of(elsewhere.pid()) == copied_.native() && file && !mount_is_ours(file->mount);
    }));
    policy_.set(PolicyMode::Allowlist, {rule("/usr/bin/*"), rule(copied_.string())});

    constexpr int decisions = 20'000;
    for (auto* child : {&ours, &elsewhere}) {
        const auto began = std::chrono::steady_clock::now();
        for (int decided = 0; decided < decisions; ++decided) ASSERT_TRUE(policy_.decide(child->pid()).allowed());
        const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - began;
        // The total divided by the number of decisions is the mean for one: 40,000 µs for 20,000
        // decisions prints as 2.00.
        std::cout << "[ figures  ] a decision for a program " << (child == &ours ? "in our" : "in another")
                  << " mount namespace: " << fmt::format("{:.2f}", spent.count() / decisions) << " µs\n";
    }
}

/// A file with one name, reached through a mount of another namespace (2) or of ours (1).
ProgramFile file_of(uint64_t device, uint64_t inode, int64_t changed, uint64_t mount = 2) {
    return {.device = device, .inode = inode, .changed_ns = changed, .mount = mount, .links = 1};
}

/// Programs as a thread runs them: under the path of vim, whatever file it is.
struct Threads {
    // By default the running file and the one found here are the same file, inode 10 on device 1.
    // They differ only in their mount, 2 for the running one and 1 for ours.
    std::optional<ProgramFile> running = file_of(1, 10, 100);
    std::optional<ProgramFile> named = file_of(1, 10, 100, 1);
    std::optional<std::string> path = "/usr/bin/vim";
    int files_read = 0;
    int paths_read = 0;
    int lookups = 0;

    // The callbacks keep a pointer to this object, so it must outlive the policy and stay where it
    // is. In return, a field changed by a test holds from the next decision on.
    AccessPolicy::Programs programs() {
        return {.running_file =
                    [this](pid_t) {
                        ++files_read;
                        return running;
                    },
                .image =
                    [this](pid_t) {
                        ++paths_read;
                        return path;
                    },
                .mount_is_ours = [](uint64_t mount) { return mount == 1; },
                .file_named =
                    [this](std::string_view) {
                        ++lookups;
                        return named;
                    }};
    }
};

// The steps run in order against one policy and build on what it has remembered. The lookup count
// is a running total: it stays at 2 when a confirmed file is asked about again, but goes from 3 to
// 4 for a refused one, so a refusal is not remembered.
TEST(AccessPolicy, AFileOfAnotherNamespacesMountIsLetInOnlyAsTheFileThatItsPathLeadsToHere) {
    Threads thread;
    AccessPolicy policy(thread.programs());
    policy.set(PolicyMode::Allowlist, {rule("/usr/bin/vim")});
    const auto refused = AccessDecision::deny("「vim」运行的文件来自另一个挂载命名空间，无法确认它就是规则所指的文件");

    struct Step {
        std::string what;
        std::optional<ProgramFile> running;
        std::optional<ProgramFile> named;
        AccessDecision expected;
        int lookups;  ///< Of paths here, so far.
    };
    // A file is known by more than its number. Inode 10 on device 1 was confirmed with the change
    // time 100; with 200 it counts as another file, is looked up again, and is refused because the
    // path now leads to inode 12. The last step has a different inode from the file found here and
    // still passes without a lookup, because its mount is ours.
    const std::vector<Step> steps{
        {"a path that leads nowhere here, as in a container", file_of(1, 10, 100), std::nullopt, refused, 1},
        {"a file that can't be read", std::nullopt, file_of(1, 10, 100, 1),
         AccessDecision::deny("无法确认 PID 7 的身份"), 1},
        {"the very file, as a sandbox runs the system's", file_of(1, 10, 100), file_of(1, 10, 100, 1),
         AccessDecision::allow(), 2},
        {"the same file again is known", file_of(1, 10, 100), file_of(1, 10, 100, 1), AccessDecision::allow(), 2},
        {"another file mounted over the path", file_of(1, 11, 100), file_of(1, 10, 100, 1), refused, 3},
        {"another file mounted over it again is looked at again", file_of(1, 11, 100), file_of(1, 10, 100, 1), refused,
         4},
        {"a file given the number of one that was freed", file_of(1, 10, 200), file_of(1, 12, 150, 1), refused, 5},
        {"the same number on another device", file_of(2, 10, 100), file_of(1, 10, 100, 1), refused, 6},
        {"a file of our own mount goes by its path", file_of(1, 11, 100, 1), file_of(1, 10, 100, 1),
         AccessDecision::allow(), 6},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        thread.running = step.running;
        thread.named = step.named;
        EXPECT_EQ(policy.decide(7), step.expected);
        EXPECT_EQ(thread.lookups, step.lookups);
    }
    // A change of rules forgets which files were found here, and a path that the rules refuse is refused by it.
    policy.set(PolicyMode::Allowlist, {rule("/usr/bin/vim")});
    // This file had been confirmed before the rules were set again, so a seventh lookup shows that
    // it was forgotten.
    thread.running = file_of(1, 10, 100);
    EXPECT_TRUE(policy.decide(7).allowed());
    EXPECT_EQ(thread.lookups, 7);
    // The file is new and of another mount, but curl is not on the list, so the rules refuse it
    // first and the count stays at 7.
    thread.running = file_of(1, 13, 100);
    thread.path = "/usr/bin/curl";
    EXPECT_EQ(policy.decide(7), AccessDecision::deny("「curl」不在白名单中"));
    EXPECT_EQ(thread.lookups, 7);
}

TEST(AccessPolicy, AVerdictFollowsWhatTheThreadRunsNowAndTheRulesInForce) {
    Threads thread;
    AccessPolicy policy(thread.programs());
    EXPECT_TRUE(policy.decide(42).allowed());
    EXPECT_EQ(thread.files_read, 0) << "mode off looks no process up";

    struct Step {
        std::optional<ProgramFile> running;
        std::optional<std::string> path;
        // Empty leaves the rules of the earlier steps in force.
        std::optional<std::vector<ProcessRule>> rules;
        AccessDecision expected;
    };
    const auto vim = file_of(1, 10, 100, 1);
    const auto curl = file_of(1, 11, 100, 1);
    const std::vector<Step> steps{
        {vim, "/usr/bin/vim", std::vector{rule("/usr/bin/vim")}, AccessDecision::allow()},
        {vim, "/usr/bin/vim", std::nullopt, AccessDecision::allow()},
        // The same tid after an exec, or taken over by another process.
        {curl, "/usr/bin/curl", std::nullopt, AccessDecision::deny("「curl」不在白名单中")},
        {vim, "/usr/bin/vim", std::nullopt, AccessDecision::allow()},
        {std::nullopt, std::nullopt, std::nullopt, AccessDecision::deny("无法确认 PID 42 的身份")},
        // A changed rule holds from the next request, for a program already judged.
        {vim, "/usr/bin/vim", std::vector{rule("/usr/bin/vim", RuleAction::Deny)},
         AccessDecision::deny("「vim」被拒绝规则命中：/usr/bin/vim")},
        {curl, "/usr/bin/curl", std::vector{rule("/usr/bin/*")}, AccessDecision::allow()},
        // Renamed, it changes, and is named again.
        {file_of(1, 10, 101, 1), "/usr/bin/vi", std::nullopt, AccessDecision::allow()},
    };
    for (size_t at = 0; at < steps.size(); ++at) {
        SCOPED_TRACE(at);
        thread.running = steps[at].running;
        thread.path = steps[at].path;
        if (steps[at].rules) policy.set(PolicyMode::Allowlist, *steps[at].rules);
        EXPECT_EQ(policy.decide(42), steps[at].expected);
    }
    EXPECT_EQ(thread.files_read, static_cast<int>(steps.size())) << "every request reads what the thread runs";
    // The three are the first sight of vim, the first sight of curl, and the file whose change
    // time went from 100 to 101. A return to a known file reads no path, not even after a change
    // of rules, and neither does the step without a file.
    EXPECT_EQ(thread.paths_read, 3) << "a file with one name is named once";

    // A file with several names, or with none left, is named at every request.
    thread.running = file_of(1, 12, 100, 1);
    thread.running->links = 2;
    thread.path = "/usr/bin/perl";
    // With two links the file may have been started under either name, so a remembered path could
    // be the wrong one. Three requests take the count from 3 to 6.
    for (int asked = 0; asked < 3; ++asked) EXPECT_TRUE(policy.decide(42).allowed());
    EXPECT_EQ(thread.paths_read, 6);
    EXPECT_EQ(thread.lookups, 0) << "files of our own mounts are never looked up";
}

TEST(AccessPolicy, ASignerRuleNeverLetsAProgramIn) {
    Threads thread;
    thread.running = file_of(1, 10, 100, 1);
    AccessPolicy policy(thread.programs());
    // The pattern is the very name of the program, so only the kind of the rule can keep it from
    // letting vim in.
    policy.set(PolicyMode::Allowlist, {rule("vim", RuleAction::Allow, RuleKind::Signer)});
    EXPECT_EQ(policy.decide(7), AccessDecision::deny("「vim」不在白名单中"));
    // The pattern matches in full here, so the refusal shows that a disabled rule counts for
    // nothing.
    auto disabled = rule("/usr/bin/vim");
    disabled.enabled = false;
    policy.set(PolicyMode::Allowlist, {disabled});
    EXPECT_FALSE(policy.decide(7).allowed());
}

// O_RDONLY is 0 on Linux, so reading has no flag of its own to test for. An open for both reading
// and writing counts as a read, with or without flags such as O_CREAT.
TEST(AccessKindOfOpen, ReadWinsOverWrite) {
    EXPECT_EQ(access_kind_of_open(O_RDONLY), AccessKind::Read);
    EXPECT_EQ(access_kind_of_open(O_RDWR | O_CREAT), AccessKind::Read);
    EXPECT_EQ(access_kind_of_open(O_WRONLY | O_TRUNC), AccessKind::Write);
}

}  // namespace
}  // namespace tavik::test
