/*
 * Runs git, sqlite3, cp, rsync, vim, make and fio on a mounted volume and compares the result with
 * what the same work gives on an ordinary folder. Most tests pass one shell script to the fixture,
 * which runs it in the plain folder first and takes that output as the expected one. Where output
 * alone would not show a difference, the test also walks both trees into maps keyed by relative
 * path and compares those. The copy test uses its source tree as the reference instead.
 */
#include <sys/stat.h>

#include <map>

#include "folder_lock/mount/test_mount.h"

// Programs that people run in their folders, run once in a plain folder and once in a mounted one: each must leave
// the same bytes in both.
namespace tavik::test {
namespace {

struct Seen {
    char type = '?';
    std::string bytes;
    mode_t mode = 0;
    int64_t modified = 0;
    // Compares every field, so `modified` has to stay 0 on both sides when times were not asked
    // for.
    bool operator==(const Seen&) const = default;
};

// GoogleTest calls this for a failed comparison; it prints the size because the bytes may run to
// hundreds of kilobytes.
void PrintTo(const Seen& seen, std::ostream* out) {
    *out << seen.type << " " << std::oct << seen.mode << std::dec << " " << seen.modified << " " << seen.bytes.size()
         << " bytes";
}

/// What a folder holds, below `skip`-named folders left out; times only when asked.
std::map<std::string, Seen> seen_in(const fs::path& folder, bool times, const std::vector<std::string>& skip = {}) {
    std::map<std::string, Seen> found;
    for (auto at = fs::recursive_directory_iterator(folder); at != fs::recursive_directory_iterator(); ++at) {
        const auto name = at->path().filename().native();
        if (std::find(skip.begin(), skip.end(), name) != skip.end()) {
            // Without this the walk would leave out the folder itself but still go down into it.
            at.disable_recursion_pending();
            continue;
        }
        struct stat status {};
        // Not stat: a symbolic link is recorded as itself, type 'o', and not as what it points to.
        lstat(at->path().c_str(), &status);
        Seen seen;
        // Keeps the permission, setuid, setgid and sticky bits: 0100755 becomes 0755 here and 'f'
        // below.
        seen.mode = status.st_mode & 07777;
        seen.type = S_ISDIR(status.st_mode) ? 'd' : S_ISREG(status.st_mode) ? 'f' : 'o';
        if (seen.type == 'f') {
            seen.bytes = must(read_file(at->path()));
            if (times) seen.modified = status.st_mtim.tv_sec;
        }
        // Relative keys let trees under different roots compare equal: repo/d1/f1.txt is
        // "d1/f1.txt" in both.
        found[at->path().lexically_relative(folder).native()] = seen;
    }
    return found;
}

class RealPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        folder_lock::clear_dir_index_cache();
        fs::create_directories(plain);
    }

    /// The script's output in the plain folder and in the mounted one, which must be equal.
    std::string same_output(const std::string& script) {
        // A script that fails in both folders gives two equal empty strings, but `shell_in` has
        // already failed the test by then.
        const auto expected = shell_in(plain, script);
        EXPECT_EQ(shell_in(mounted.view, script), expected) << script;
        return expected;
    }

    // The order matters: the two below are built from `home`, and destruction runs backwards, so
    // the volume is unmounted before its home goes.
    TempHome home;
    fs::path plain = home / "plain";
    TestMount mounted{home.path()};
};

TEST_F(RealPrograms, GitClonesAndCollectsARepository) {
    TAVIK_REQUIRE_FUSE();
    // Built once, outside both folders: commit hashes cover the commit times, so two separately
    // made histories would differ at `git rev-parse HEAD`.
    const auto source = home / "source";
    fs::create_directories(source);
    shell_in(source,
             "git init -q -b main . && git config user.email t@example.com && git config user.name T && "
             "for i in $(seq 1 40); do mkdir -p d$((i % 5)); seq $i 3000 > d$((i % 5))/f$i.txt; "
             "git add -A && git commit -qm \"change $i\"; done");
    const auto script = fmt::format(
        "git clone -q {} repo && cd repo && git gc -q && git fsck --full --strict 2>&1 && git rev-parse HEAD && "
        "git count-objects -v | grep -v size && git log --format=%H%s | sha256sum && git status --porcelain",
        source.native());
    same_output(script);
    // .git is left out because its index records inode numbers and change times, which differ
    // between any two clones.
    EXPECT_EQ(seen_in(mounted.view / "repo", false, {".git"}), seen_in(plain / "repo", false, {".git"}));
}

TEST_F(RealPrograms, SqliteInWriteAheadModeUnderConcurrentWriters) {
    TAVIK_REQUIRE_FUSE();
    const std::string script =
        "sqlite3 db 'PRAGMA journal_mode=WAL; CREATE TABLE t(w INTEGER, n INTEGER, v TEXT);' >/dev/null && "
        "for w in 1 2 3 4; do (for b in $(seq 1 20); do printf 'PRAGMA busy_timeout=20000; BEGIN; %s COMMIT;\\n' "
        "\"$(for n in $(seq 1 25); do printf \"INSERT INTO t VALUES($w,$b*100+$n,hex(randomblob(40)) || '$w');\"; "
        "done)\"; done | sqlite3 db >/dev/null) & done; wait; "
        "sqlite3 db 'PRAGMA integrity_check; PRAGMA wal_checkpoint(TRUNCATE); SELECT w, count(*), sum(n), "
        "count(distinct v) FROM t GROUP BY w ORDER BY w;'";
    const auto output = same_output(script);
    // Equal outputs could be equally wrong, so the result itself is checked too. The shell's bare
    // `wait` returns 0 even if a writer failed, which leaves lost rows to show in the counts: 20
    // batches of 25 inserts make 500 for each writer, and the last row reads 4|500|531500|500.
    EXPECT_NE(output.find("ok"), std::string::npos);
    EXPECT_NE(output.find("4|500|"), std::string::npos) << output;
}

TEST_F(RealPrograms, CpAndRsyncCarryFilesModesAndTimesInAndOut) {
    TAVIK_REQUIRE_FUSE();
    const auto source = home / "source";
    shell_in(home.path(),
             "mkdir -p source/a/b source/empty && seq 1 100000 > source/a/b/big.txt && printf 'x' > source/one && "
             "printf '#!/bin/sh\\n' > source/a/run.sh && chmod 755 source/a/run.sh && chmod 600 source/one && "
             "head -c 70000 /dev/urandom > source/a/random.bin && touch -d '2021-03-04 05:06:07' source/a/b/big.txt");
    // The random bytes are made once, so every copy is held against this one reading. big.txt has
    // a time set in 2021, so a copy stamped with the present time would not match.
    const auto expected = seen_in(source, true);
    shell_in(home.path(), fmt::format("cp -a source {}/by-cp && rsync -a source/ {}/by-rsync/", mounted.view.native(),
                                      mounted.view.native()));
    EXPECT_EQ(seen_in(mounted.view / "by-cp", true), expected);
    EXPECT_EQ(seen_in(mounted.view / "by-rsync", true), expected);
    // Copies back out from the mount, so that reading through it with these programs is tested as
    // well as writing.
    shell_in(home.path(), fmt::format("cp -a {}/by-cp out-cp && rsync -a {}/by-rsync/ out-rsync/",
                                      mounted.view.native(), mounted.view.native()));
    EXPECT_EQ(seen_in(home / "out-cp", true), expected);
    EXPECT_EQ(seen_in(home / "out-rsync", true), expected);
}

TEST_F(RealPrograms, EditorsSaveByRenamingOverTheFile) {
    TAVIK_REQUIRE_FUSE();
    const std::string script =
        "seq 1 5000 > notes.txt && vim -es -u NONE -i NONE -c 'set backupcopy=no writebackup' -c '%s/7/seven/g' "
        "-c 'wq' notes.txt && sed -i 's/1/one/g' notes.txt && "
        "python3 -c \"import os; f=open('notes.tmp','w'); f.write(open('notes.txt').read().upper()); f.flush(); "
        "os.fsync(f.fileno()); f.close(); os.rename('notes.tmp', 'notes.txt')\" && ls -a && sha256sum notes.txt";
    same_output(script);
    EXPECT_EQ(seen_in(mounted.view, false), seen_in(plain, false));
}

TEST_F(RealPrograms, MakeBuildsAndRebuildsASmallProject) {
    TAVIK_REQUIRE_FUSE();
    const std::string script =
        "printf 'int twice(int x);\\n' > util.h && printf '#include \"util.h\"\\nint twice(int x) { return 2 * x; }\\n'"
        " > util.c && printf '#include <stdio.h>\\n#include \"util.h\"\\nint main(void) { printf(\"%%d\\\\n\", "
        "twice(21)); return 0; }\\n' > main.c && printf 'app: main.o util.o\\n\\tcc -o app main.o util.o\\n"
        "%%.o: %%.c util.h\\n\\tcc -O2 -c $<\\n' > Makefile && make -s && ./app && make -s && sleep 1 && "
        "touch util.c && make && ./app";
    // The last make runs without -s, so its output names what it rebuilt: util.o and app, but not
    // main.o. The sleep makes util.c newer than util.o even in whole seconds.
    same_output(script);
    EXPECT_EQ(seen_in(mounted.view, false, {"app"}), seen_in(plain, false, {"app"}));
}

TEST_F(RealPrograms, FioRandomReadsAndWritesVerify) {
    TAVIK_REQUIRE_FUSE();
    // Verification headers carry times, so that run checks itself; the seeded run's bytes are compared.
    const std::string script =
        "fio --name=checked --filename=checked --size=8m --bs=4k --rw=randrw --ioengine=psync --verify=crc32c "
        "--do_verify=1 --fsync=256 --minimal >/dev/null && "
        "fio --name=mixed --filename=data --size=8m --bs=4k --rw=randrw --ioengine=psync --randrepeat=1 "
        "--randseed=7 --refill_buffers --fsync=256 --minimal >/dev/null && sha256sum data";
    // A failed checksum in the first run ends the && chain with an error, which `shell_in`
    // reports. In the second, the fixed seed gives both folders the same offsets and data, so the
    // sums must agree.
    same_output(script);
}

}  // namespace
}  // namespace tavik::test
