#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <iostream>
#include <latch>
#include <thread>

#include "base/text.h"
#include "folder_lock/folder_access.h"
#include "folder_lock/mount/fuse_mounter.h"
#include "folder_lock/mount/test_mount.h"
#include "folder_lock/settings.h"
#include "support/eventually.h"
#include "support/recording_opener.h"
#include "vault/test_vault.h"

// The rules and the audit of a real mount, with real programs opening its files.
namespace tavik::test {
namespace {

using namespace folder_lock;

class PolicyOnAMount : public ::testing::Test {
protected:
    void SetUp() override {
        clear_dir_index_cache();
        must(create_private_folders(cipher));
        must(create_folders(view));
        must(
            test.vault->db.execute("INSERT INTO locked_folders (id, display_name, mount_point, cipher_root, key_salt, "
                                   "mode, state) VALUES ('f1', 'vault', ?1, ?2, 's', 'mount', 'unlocked')",
                                   {view.native(), cipher.native()}));
        mounter.set_audit_sinks({.denied = [this](std::string_view id, const DenialEvent& event) { send(id, event); },
                                 .accessed = [this](std::string_view id, const AccessEvent& event) { send(id, event); },
                                 .bait = &bait});
        for (const auto* tool : {"reader", "other"}) {
            fs::copy_file("/bin/cat", test.home / "tools" / tool);
            fs::permissions(test.home / "tools" / tool, fs::perms::owner_all);
        }
    }

    template <class Event>
    void send(std::string_view folder_id, Event event) {
        event.folder_id = std::string(folder_id);
        channel.send(std::move(event));
    }

    /// What the program printed, or nothing when it failed.
    std::optional<std::string> run(const fs::path& program, std::vector<std::string> args) {
        const auto output = run_process({.program = program.string(), .args = std::move(args)}, {.timeout = 60s});
        if (!output || !output->status.success()) return std::nullopt;
        return output->out;
    }

    int64_t count(std::string_view sql) { return must(test.vault->db.query_one<int64_t>(sql)).value_or(-1); }

    TestVault test;
    fs::path cipher = test.home / "vault.tvkvault";
    fs::path view = test.home / "vault";
    bool tools = fs::create_directories(test.home / "tools");
    fs::path reader = test.home / "tools/reader";
    FolderLedger ledger{test.vault->db};
    Events events;
    mount::FuseMounter mounter{test.vault->db};
    AuditChannel channel;
    BaitFiles bait;
    RecordingOpener opener;
    FolderAccess access{{test.vault->db, ledger, test.vault->settings, events, mounter, channel, bait, opener}};
};

TEST_F(PolicyOnAMount, OnlyListedProgramsOpenFilesAndTheAuditKeepsEveryOpen) {
    TAVIK_REQUIRE_FUSE();
    must(access.set_access_audit(true));
    access.start();
    must(mounter.mount(must(ledger.get("f1")), volume_test_key()));
    must(write_file_atomically(view / "a.txt", "secret words"));

    // An allow-list with only a rule of no program here: nothing gets in, this test included.
    auto& rules = access.rules();
    must(rules.add({"f1", RuleKind::ExePath, "/nowhere/editor", RuleAction::Allow, std::nullopt}));
    must(rules.update_policy("f1", PolicyMode::Allowlist, {}, false, std::nullopt));
    EXPECT_FALSE(run("/bin/cat", {(view / "a.txt").native()}));
    std::error_code error;
    EXPECT_FALSE(fs::exists(view / "a.txt", error)) << "nor may it look";

    // A rule added while mounted holds at the next open.
    must(rules.add({"f1", RuleKind::ExePath, reader.native(), RuleAction::Allow, std::nullopt}));
    for (int open = 0; open < 25; ++open) EXPECT_EQ(run(reader, {(view / "a.txt").native()}), "secret words");
    EXPECT_FALSE(run("/bin/cat", {(view / "a.txt").native()}));

    // A script is its interpreter, whatever the rules say of the script's own path.
    const auto script = test.home / "tools/show.sh";
    must(write_file_atomically(
        script, fmt::format("#!/bin/sh\nread -r line < '{}' || [ -n \"$line\" ] || exit 1; echo \"$line\"\n",
                            (view / "a.txt").native())));
    fs::permissions(script, fs::perms::owner_all);
    must(rules.add({"f1", RuleKind::ExePath, script.native(), RuleAction::Allow, std::nullopt}));
    EXPECT_FALSE(run(script, {}));
    must(rules.add({"f1", RuleKind::ExePath, fs::canonical("/bin/sh").native(), RuleAction::Allow, std::nullopt}));
    EXPECT_EQ(run(script, {}), "secret words\n");

    // So is any program run through the dynamic loader: the loader is what runs.
    const auto loader = fs::canonical("/lib64/ld-linux-x86-64.so.2");
    const auto through_loader =
        std::vector<std::string>{(test.home / "tools/other").native(), (view / "a.txt").native()};
    EXPECT_FALSE(run(loader, through_loader));
    must(rules.add({"f1", RuleKind::ExePath, loader.native(), RuleAction::Allow, std::nullopt}));
    EXPECT_EQ(run(loader, through_loader), "secret words");

    // Another program put where an allowed one was is let in: a rule allows whatever file is at its path.
    fs::rename(test.home / "tools/other", reader);
    EXPECT_EQ(run(reader, {(view / "a.txt").native()}), "secret words");

    // Unmounted first, then the audit stops: everything the volume reported is on record.
    must(mounter.unmount("f1"));
    access.stop();
    EXPECT_EQ(count(fmt::format("SELECT SUM(open_count) FROM folder_lock_accesses WHERE exe = '{}' AND path = '/a.txt'",
                                reader.native())),
              26);
    const auto denials = must(access.audit_log().denials("f1", std::nullopt));
    const auto cat = std::ranges::find(denials, fs::canonical("/bin/cat").native(), &DenialRecord::exe);
    ASSERT_NE(cat, denials.end());
    EXPECT_EQ(cat->reason, "「cat」不在白名单中");
    EXPECT_GE(cat->hit_count, 2);
    EXPECT_EQ(channel.dropped(), 0u);
}

TEST_F(PolicyOnAMount, AFileNamedAsTheKernelMarksADeletedProgramIsNotTheAllowedProgram) {
    TAVIK_REQUIRE_FUSE();
    access.start();
    must(mounter.mount(must(ledger.get("f1")), volume_test_key()));
    constexpr int files = 20;
    for (int file = 0; file < files; ++file) {
        must(write_file_atomically(view / fmt::format("f{}.txt", file), fmt::format("secret {}", file)));
    }
    const auto allowed = test.home / "tools/py";
    const auto decorated = test.home / "tools/py (deleted)";
    for (const auto& copy : {allowed, decorated}) fs::copy_file(fs::canonical("/usr/bin/python3"), copy);
    auto& rules = access.rules();
    must(rules.add({"f1", RuleKind::ExePath, allowed.native(), RuleAction::Allow, std::nullopt}));
    must(rules.update_policy("f1", PolicyMode::Allowlist, {}, false, std::nullopt));

    // How many of the folder's files the program read.
    const auto reads = [&](const fs::path& program) {
        const auto output =
            must(run_process({.program = program.native(),
                              .args = {"-c",
                                       fmt::format("import sys\nread = 0\nfor n in range({}):\n    try:\n"
                                                   "        open(sys.argv[1] + '/f%d.txt' % n).read(); read += 1\n"
                                                   "    except OSError: pass\nprint(read)",
                                                   files),
                                       view.native()}},
                             {.timeout = 60s}));
        return std::string(trim(output.out));
    };
    const auto by_decorated = reads(decorated);
    const auto by_allowed = reads(allowed);
    std::cout << "[ figures  ] files read by a copy named \"" << decorated.filename().native() << "\": " << by_decorated
              << " of " << files << "; by the allowed program: " << by_allowed << " of " << files << "\n";
    EXPECT_EQ(by_decorated, "0");
    EXPECT_EQ(by_allowed, std::to_string(files));

    // The allowed program deleted while it runs is still the allowed program.
    auto running = must(
        ChildProcess::start({.program = allowed.native(),
                             .args = {"-c", fmt::format("import sys\nsys.stdin.readline()\nprint(open('{}').read())",
                                                        (view / "f0.txt").native())}},
                            {.in = Stdio::Pipe, .out = Stdio::Pipe, .err = Stdio::Inherit}));
    ASSERT_TRUE(eventually([&] { return image_path_of(running.pid()) == allowed.native(); }));
    fs::remove(allowed);
    must(running.write("go\n"));
    EXPECT_EQ(must(running.output().read_line(60s)), "secret 0");
    running.wait(60s);
    must(mounter.unmount("f1"));
    access.stop();

    const auto denials = must(access.audit_log().denials("f1", std::nullopt));
    const auto refused = std::ranges::find(denials, decorated.native(), &DenialRecord::exe);
    ASSERT_NE(refused, denials.end()) << "refused by the name it has";
    EXPECT_EQ(refused->reason, "「py (deleted)」不在白名单中");
}

TEST_F(PolicyOnAMount, WhatAnAllowedProgramLookedAtIsNeverShownToARefusedOne) {
    TAVIK_REQUIRE_FUSE();
    access.start();
    const auto looker = test.home / "tools/looker";
    fs::copy_file(fs::canonical("/usr/bin/stat"), looker);
    fs::permissions(looker, fs::perms::owner_all);
    must(mounter.mount(must(ledger.get("f1")), volume_test_key()));
    must(write_file_atomically(view / "a.txt", "secret words"));
    fs::create_directory(view / "sub");
    // Seen while the policy is off, when the kernel may keep it.
    for (const auto* name : {"a.txt", "sub"}) EXPECT_TRUE(run("/usr/bin/stat", {(view / name).native()})) << name;
    auto& rules = access.rules();
    must(rules.add({"f1", RuleKind::ExePath, looker.native(), RuleAction::Allow, std::nullopt}));
    must(rules.update_policy("f1", PolicyMode::Allowlist, {}, false, std::nullopt));

    // The refused program looks after the policy changed, and after the allowed one looked.
    for (const auto* name : {"a.txt", "sub"}) {
        SCOPED_TRACE(name);
        const auto path = (view / name).native();
        EXPECT_FALSE(run(fs::canonical("/usr/bin/stat"), {"-c", "%s", path}));
        EXPECT_TRUE(run(looker, {"-c", "%s", path}));
        EXPECT_FALSE(run(fs::canonical("/usr/bin/stat"), {"-c", "%s", path}));
        EXPECT_FALSE(run("/bin/cat", {(view / "a.txt").native()}));
    }
    must(mounter.unmount("f1"));
    access.stop();
}

TEST_F(PolicyOnAMount, AProcessThatExecsIsJudgedAsWhatItRunsNow) {
    TAVIK_REQUIRE_FUSE();
    access.start();
    must(mounter.mount(must(ledger.get("f1")), volume_test_key()));
    must(write_file_atomically(view / "a.txt", "secret words"));
    const auto shell = fs::canonical("/bin/sh").native();
    auto& rules = access.rules();
    must(rules.add({"f1", RuleKind::ExePath, shell, RuleAction::Allow, std::nullopt}));
    must(rules.update_policy("f1", PolicyMode::Allowlist, {}, false, std::nullopt));

    // The shell reads the file itself, then becomes cat in the same process: the same pid and start time.
    const auto file = (view / "a.txt").native();
    const auto output = must(run_process(
        {shell,
         {"-c", fmt::format("read -r line < '{0}' || [ -n \"$line\" ] || exit 1; echo \"$line\"; exec /bin/cat '{0}'",
                            file)}},
        {.timeout = 60s}));
    EXPECT_EQ(output.out, "secret words\n");
    EXPECT_FALSE(output.status.success());
    EXPECT_THAT(output.err, ::testing::HasSubstr("Permission denied"));
    must(mounter.unmount("f1"));
    access.stop();
}

TEST_F(PolicyOnAMount, AProgramIsJudgedByTheFileItRunsWhateverItsMountNamespaceCallsIt) {
    TAVIK_REQUIRE_FUSE();
    if (const auto refusal = unshare_refusal()) GTEST_SKIP() << "no user namespaces here: " << *refusal;
    access.start();
    must(mounter.mount(must(ledger.get("f1")), volume_test_key()));
    must(write_file_atomically(view / "a.txt", "secret words"));
    auto& rules = access.rules();
    must(rules.add({"f1", RuleKind::ExePath, reader.native(), RuleAction::Allow, std::nullopt}));
    must(rules.update_policy("f1", PolicyMode::Allowlist, {}, false, std::nullopt));
    const auto other = test.home / "tools/other";
    const auto file = (view / "a.txt").native();

    struct Case {
        std::string what;
        std::string line;  ///< Run by sh in a namespace of its own.
        bool reads;
    };
    const std::vector<Case> cases{
        {"the allowed file, as a sandbox runs the programs of the system",
         fmt::format("exec '{}' '{}'", reader.native(), file), true},
        {"a refused copy mounted over the allowed path",
         fmt::format("mount --bind '{}' '{}' && exec '{}' '{}'", other.native(), reader.native(), reader.native(),
                     file),
         false},
        // The kernel gives a mount's number to the next mount made once the mount is gone: the next case's mount of
        // the same file gets this one's number.
        {"the allowed file mounted over its own path",
         fmt::format("mount --bind '{0}' '{0}' && exec '{0}' '{1}'", reader.native(), file), true},
        {"the allowed file mounted over a refused path",
         fmt::format("mount --bind '{}' '{}' && exec '{}' '{}'", reader.native(), other.native(), other.native(), file),
         false},
    };
    for (const auto& item : cases) {
        const auto output =
            must(run_process({.program = "unshare", .args = {"-Urm", "/bin/sh", "-c", item.line}}, {.timeout = 60s}));
        std::cout << "[ figures  ] " << item.what << ": exit " << output.status.code.value_or(-1) << ", read \""
                  << output.out << "\"" << (output.err.empty() ? "" : ", said: " + std::string(trim(output.err)))
                  << "\n";
        EXPECT_EQ(output.out, item.reads ? "secret words" : "") << item.what;
    }

    // Run from our own namespace through another's root, where the copy is mounted over the allowed path: the
    // kernel names it by that path, and the thread is in our namespace, but its file came through a mount of theirs.
    auto holder =
        must(ChildProcess::start({.program = "unshare",
                                  .args = {"-Urm", "/bin/sh", "-c",
                                           fmt::format("mount --bind '{}' '{}' && echo mounted && exec sleep 600",
                                                       other.native(), reader.native())}},
                                 {.in = Stdio::Null, .out = Stdio::Pipe, .err = Stdio::Inherit}));
    ASSERT_EQ(must(holder.output().read_line(60s)), "mounted");
    const auto through = fmt::format("/proc/{}/root{}", holder.pid(), reader.native());
    const auto output = must(run_process({.program = through, .args = {file}}, {.timeout = 60s}));
    std::cout << "[ figures  ] the copy run from our namespace through " << through << ": exit "
              << output.status.code.value_or(-1) << ", read \"" << output.out << "\"\n";
    EXPECT_EQ(output.out, "");
    holder.kill();
    holder.wait(60s);

    must(mounter.unmount("f1"));
    access.stop();
    // Refused by the name it goes by: what the kernel says it runs is the allowed path.
    const auto denials = must(access.audit_log().denials("f1", std::nullopt));
    const auto mounted_over = std::ranges::find(denials, reader.native(), &DenialRecord::exe);
    ASSERT_NE(mounted_over, denials.end());
    std::cout << "[ figures  ] refused as \"" << mounted_over->exe << "\": " << mounted_over->reason << "\n";
    EXPECT_EQ(mounted_over->reason, "「reader」运行的文件来自另一个挂载命名空间，无法确认它就是规则所指的文件");
}

TEST_F(PolicyOnAMount, ARefusedProgramHandedAFolderListsNoneOfItsNames) {
    TAVIK_REQUIRE_FUSE();
    access.start();
    must(mounter.mount(must(ledger.get("f1")), volume_test_key()));
    fs::create_directory(view / "sub");
    must(write_file_atomically(view / "sub/plans.txt", "secret words"));
    const auto shell = fs::canonical("/bin/sh").native();
    auto& rules = access.rules();
    must(rules.add({"f1", RuleKind::ExePath, shell, RuleAction::Allow, std::nullopt}));
    must(rules.update_policy("f1", PolicyMode::Allowlist, {}, false, std::nullopt));

    // The allowed shell opens the folder, and hands it to a program that may not look in, which asks for its
    // entries at once, as getdents64 does, with nothing before.
    const auto list = fmt::format(
        "import ctypes, os, sys\n"
        "entries = ctypes.create_string_buffer(4096)\n"
        "size = ctypes.CDLL(None, use_errno=True).syscall({}, 3, entries, 4096)\n"
        "if size < 0: sys.exit(os.strerror(ctypes.get_errno()))\n"
        "names, at = [], 0\n"
        "while at < size:\n"
        "    length = int.from_bytes(entries.raw[at + 16:at + 18], 'little')\n"
        "    names.append(entries.raw[at + 19:at + length].split(b'\\0')[0].decode())\n"
        "    at += length\n"
        "print(' '.join(names))\n",
        SYS_getdents64);
    const auto output = must(run_process(
        {shell, {"-c", fmt::format("exec /usr/bin/python3 -c \"$0\" 3< '{}'", (view / "sub").native()), list}},
        {.timeout = 60s}));
    std::cout << "[ figures  ] listed through the inherited descriptor: \"" << trim(output.out)
              << "\", said: " << trim(output.err) << "\n";
    EXPECT_FALSE(output.status.success());
    EXPECT_THAT(output.out, ::testing::Not(::testing::HasSubstr("plans.txt")));
    EXPECT_THAT(output.err, ::testing::HasSubstr("Permission denied"));
    must(mounter.unmount("f1"));
    access.stop();
}

TEST_F(PolicyOnAMount, AReadOfABaitFileWarnsAndAFileOfTheUserIsNeverReplaced) {
    TAVIK_REQUIRE_FUSE();
    std::vector<desktop::NoticeInput> notices;
    const auto listening =
        access.audit_log().noticed.connect([&](const desktop::NoticeInput& notice) { notices.push_back(notice); });
    must(access.set_access_audit(true));
    must(set_switch(test.vault->settings, "folder_lock.canary", true));
    must(mounter.mount(must(ledger.get("f1")), volume_test_key()));
    must(write_file_atomically(view / "id_rsa_backup", "the user's own"));
    must(mounter.unmount("f1"));

    must(mounter.mount(must(ledger.get("f1")), volume_test_key()));
    EXPECT_EQ(names_in(view), (std::vector<std::string>{".env.production.local", "aws_credentials.bak",
                                                        "database_password.txt", "id_rsa_backup"}));
    EXPECT_EQ(must(read_file(view / "id_rsa_backup")), "the user's own");
    EXPECT_THAT(must(read_file(view / "aws_credentials.bak")), ::testing::HasSubstr("Tavik canary"));
    EXPECT_TRUE(bait.holds("f1", "/id_rsa_backup"));
    EXPECT_TRUE(run("/bin/cat", {(view / "database_password.txt").native()}));
    must(mounter.unmount("f1"));
    // The reads wait in the audit's queue until after the folder is locked, as they may on a busy machine.
    access.start();
    access.stop();

    // This test read them too: each program is warned of once.
    std::vector<std::string> told;
    for (const auto& notice : notices) {
        EXPECT_EQ(notice.text, "诱饵文件被读取");
        told.push_back(notice.sub.value_or(""));
    }
    EXPECT_THAT(told, ::testing::Contains(::testing::HasSubstr("cat 读取了诱饵文件，可能有程序在翻找凭据")));
    EXPECT_EQ(told.size(), 2u);
}

/// A gate that refuses one thread, as a policy refuses one program: threads are what the kernel names.
class OneThreadRefused {
public:
    folder_lock::mount::AccessGate gate() {
        return [this](pid_t thread, const folder_lock::mount::PathOf&, AccessKind, bool) {
            return thread != refused_.load();
        };
    }
    void refuse(pid_t thread) { refused_ = thread; }

private:
    std::atomic<pid_t> refused_ = 0;
};

/// A mount whose gate refuses the thread that the test names.
class JudgedMount : public ::testing::Test {
protected:
    void SetUp() override {
        TAVIK_REQUIRE_FUSE();
        mounted.emplace(home.path(), policy.gate());
    }

    const TempHome home;
    OneThreadRefused policy;
    std::optional<TestMount> mounted;
};

int stat_error(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? 0 : errno;
}

TEST_F(JudgedMount, ARefusedThreadIsAskedAtEveryNameEvenJustAfterAnAllowedOneLooked) {
    auto& test = *mounted;
    fs::create_directories(test.view / "d1/d2");
    must(write_file_atomically(test.view / "d1/d2/a.txt", "secret words"));
    const auto file = test.view / "d1/d2/a.txt";
    // Names seen while the rules were off, when the kernel may keep them; then the rules come on.
    ASSERT_EQ(stat_error(file), 0);
    test.mount->set_caching(false);

    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // The allowed look and the refused one within moments, well inside one tick of the kernel's clock.
        std::latch looked(1);
        int refused_error = 0;
        std::thread refused([&] {
            policy.refuse(gettid());
            looked.wait();
            refused_error = stat_error(file);
        });
        EXPECT_EQ(stat_error(file), 0);
        looked.count_down();
        refused.join();
        EXPECT_EQ(refused_error, EACCES);
    }
}

TEST_F(JudgedMount, ARuleChangeDropsEvenTheAttributesKeptForATick) {
    auto& test = *mounted;
    test.mount->set_caching(false);
    fs::create_directories(test.view / "sub");
    // A folder held open since the program was allowed, as a child inherits it across an exec.
    const UniqueFd folder(::open((test.view / "sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        policy.refuse(0);
        test.mount->set_caching(false);
        struct stat status {};
        ASSERT_EQ(::fstat(folder.get(), &status), 0);
        // The new rules refuse this program, and are in force once the change returns.
        policy.refuse(gettid());
        test.mount->set_caching(false);
        EXPECT_EQ(::fstat(folder.get(), &status) == 0 ? 0 : errno, EACCES);
    }
}

TEST(ServedMount, LookingUpAProgramNeverWalksIntoIt) {
    TAVIK_REQUIRE_FUSE();
    const TempHome home;
    std::atomic<int> asked = 0;
    TestMount test(home.path(), [&](pid_t, const folder_lock::mount::PathOf&, AccessKind, bool) {
        ++asked;
        return true;
    });
    test.mount->set_caching(false);
    must(write_file_atomically(test.view / "tool", "#!/bin/sh\n"));
    const auto before = asked.load();
    // As a program run from the folder by a thread elsewhere would be looked up: the walk would wait on the mount,
    // whose threads may all be waiting on such walks.
    EXPECT_FALSE(file_named((test.view / "tool").native(), folder_lock::mount::served_here));
    EXPECT_EQ(asked.load(), before);
    EXPECT_TRUE(file_named((test.view / "tool").native())) << "the same walk, let in";
    EXPECT_GT(asked.load(), before);
}

TEST_F(JudgedMount, ARefusedThreadReadsNoNamesNorAttributesThroughDescriptorsItWasHanded) {
    auto& test = *mounted;
    test.mount->set_caching(false);
    fs::create_directories(test.view / "sub");
    must(write_file_atomically(test.view / "sub/plans.txt", "secret words"));
    // Opened while this program was allowed, as a child inherits them across an exec.
    const UniqueFd folder(::open((test.view / "sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const UniqueFd file(::open((test.view / "sub/plans.txt").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(folder && file);
    std::array<char, 4096> entries{};
    ASSERT_GT(::syscall(SYS_getdents64, folder.get(), entries.data(), entries.size()), 0);
    ASSERT_EQ(::lseek(folder.get(), 0, SEEK_SET), 0);

    // The rules now refuse this thread; what the kernel kept goes, as at every change of rules.
    policy.refuse(gettid());
    test.mount->set_caching(false);
    const auto listed = ::syscall(SYS_getdents64, folder.get(), entries.data(), entries.size());
    std::cout << "[ figures  ] getdents64 on the handed folder: " << listed << " bytes"
              << (listed < 0 ? fmt::format(" ({})", std::strerror(errno)) : "") << "\n";
    EXPECT_EQ(listed < 0 ? errno : 0, EACCES);
    struct stat status {};
    const auto stated = ::fstat(file.get(), &status);
    std::cout << "[ figures  ] fstat of the handed file: "
              << (stated == 0 ? fmt::format("size {}", status.st_size) : std::string(std::strerror(errno))) << "\n";
    EXPECT_EQ(stated == 0 ? 0 : errno, EACCES);
    // Asked with the handle: the kernel learns the size from Tavik itself.
    const auto end = ::lseek(file.get(), 0, SEEK_END);
    std::cout << "[ figures  ] lseek to the end of the handed file: "
              << (end >= 0 ? fmt::format("offset {}", end) : std::string(std::strerror(errno))) << "\n";
    EXPECT_EQ(end < 0 ? errno : 0, EACCES);
    // What the kernel last heard, though the change dropped it, it still shows when asked not to sync: no time is
    // kept for it, so it lasts until the kernel hears again.
    struct statx unsynced {};
    const auto kept = ::statx(file.get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MODE | STATX_SIZE, &unsynced);
    std::cout << "[ figures  ] statx of the handed file, not synced: "
              << (kept == 0 ? fmt::format("mode {:o}, size {}", unsynced.stx_mode & 07777, unsynced.stx_size)
                            : std::string(std::strerror(errno)))
              << "\n";
    EXPECT_EQ(kept, 0);
    policy.refuse(0);
}

}  // namespace
}  // namespace tavik::test
