/*
 * Builds a small tree of awkward names in a temporary home, then packs, lists, plans and extracts
 * it, checking both the files that land on disk and the exact refusals. Archives go both ways:
 * ones made by other programs are read here, and ones made here are opened by other programs. The
 * fixture writes the tree before each test and gathers progress in one list, so a test reads the
 * last report right after the run it concerns. The final test moves the output to a small disk to
 * watch its free space.
 */
#include <sys/stat.h>

#include "archive/compression.h"
#include "archive/extraction.h"
#include "archive/output_guard.h"
#include "base/random.h"
#include "base/text.h"
#include "support/places.h"
#include "support/programs.h"
#include "support/small_disk.h"

namespace tavik::test {
namespace {

using namespace archive;
using namespace std::chrono_literals;

// 246 letters and the 4 of ".txt" make 250 bytes: within the 255 that Linux file systems commonly
// allow for a name, but beyond the 100-byte name field of a plain tar header.
const std::string long_name = std::string(246, 'n') + ".txt";
// Relative to the folder that holds the tree, so the same path serves for the source, for an
// archive's entry and, joined to a destination, for the extracted file.
const std::string deep_path = "树/a/b/c/d/e/f/g/h/i/j/最深.txt";

/// A tree with the names that archivers trip on: Chinese, deep, a link and a name of 250 characters.
void write_tree(const TempHome& home, const fs::path& root) {
    home.write(root / deep_path, "深处");
    home.write(root / "树" / long_name, "long");
    home.write(root / "树/文件 一.txt", std::string(70'000, 'x'));
    // The target is relative to the link's own folder, so the link still resolves wherever the
    // tree is extracted, and its text can be compared unchanged after a round trip.
    fs::create_symlink("文件 一.txt", home / root / "树/链接");
}

// Collects the progress of one or more runs in the order it arrives. The reporter's callback holds
// a pointer to this object, so this must stay in place and outlive every reporter it hands out.
// Nothing clears the list between runs: after several, only its back belongs to the latest.
struct Reports {
    std::vector<ArchiveProgress> seen;
    ArchiveProgressReporter reporter(std::string phase) {
        return ArchiveProgressReporter([this](const ArchiveProgress& p) { seen.push_back(p); }, std::move(phase));
    }
};

class Archives : public ::testing::Test {
protected:
    Archives() { write_tree(home, "src"); }

    TempHome home;
    Reports reports;
};

TEST_F(Archives, ListAndExtractWhatOtherProgramsMade) {
    const auto src = (home / "src").native();
    const auto tree = (home / "src/树").native();
    // Entry names are taken relative to the tree's parent, so they begin with "树/" as the other
    // makers' do. Links are skipped, since zipfile would follow one and store the file's content
    // under the link's name; hence keeps_links is false for this maker.
    const std::string zip_script =
        "import os, sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    for folder, _, files in os.walk(sys.argv[2]):\n"
        "        for name in files:\n"
        "            path = os.path.join(folder, name)\n"
        "            if not os.path.islink(path): z.write(path, os.path.relpath(path, os.path.dirname(sys.argv[2])))\n";
    const std::string tar_script =
        "import os, sys, tarfile\n"
        "with tarfile.open(sys.argv[1], 'w:xz') as t: t.add(sys.argv[2], arcname='树')\n";
    const struct {
        std::string archive;
        std::function<void(const std::string&)> make;
        bool keeps_links;
    } makers[] = {
        {"bsdtar.zip",
         [&](const std::string& out) {
             // With -a the format follows the output's suffix, here zip, and -C makes the stored
             // names start at "树" instead of at the temporary home.
             output_of("bsdtar", {"-a", "-cf", out, "-C", src, "树"});
         },
         true},
        {"p7zip.7z",
         [&](const std::string& out) {
             // -snl stores a symbolic link as a link; the check of the link's target after
             // extraction relies on it.
             output_of("7z", {"a", "-snl", out, tree});
         },
         true},
        {"python.zip",
         [&](const std::string& out) {
             output_of("/usr/bin/python3", {"-c", zip_script, out, tree});
         },
         false},
        {"python.tar.xz",
         [&](const std::string& out) {
             output_of("/usr/bin/python3", {"-c", tar_script, out, tree});
         },
         true},
    };
    for (const auto& [name, make, keeps_links] : makers) {
        SCOPED_TRACE(name);
        const auto archive = home / name;
        make(archive.native());
        const auto names = must(list_archive_entries(archive));
        EXPECT_TRUE(is_one_of(std::string("树/a/b/c/d/e/f/g/h/i/j/最深.txt"), names)) << join(names, "\n");
        EXPECT_TRUE(is_one_of("树/" + long_name, names));
        // Compared with the flag instead of just expected, so a link that turns up in the Python
        // zip fails as surely as one lost from the others.
        EXPECT_EQ(is_one_of(std::string("树/链接"), names), keeps_links);

        const auto plan = must(plan_extract_target(archive, names));
        // The tree lies under "src", so no "树" stands directly in the home beside the archive. The
        // archive's single top folder can therefore go there as it is, without a new folder around
        // it.
        EXPECT_EQ(plan.dest, home.path().native()) << "one top folder, which is free";
        EXPECT_FALSE(plan.created_folder);
        // The plan is only checked, not followed: each maker gets its own folder, such as
        // out/python.zip, so files from an earlier round can't satisfy this round's checks or
        // stand in its way.
        const auto dest = home / "out" / name;
        auto reporter = reports.reporter("extract");
        must(extract_with_tar(archive, dest, reporter));
        EXPECT_EQ(home.read(fs::path("out") / name / deep_path), "深处");
        EXPECT_EQ(home.read(fs::path("out") / name / "树" / long_name), "long");
        if (keeps_links) {
            EXPECT_EQ(fs::read_symlink(dest / "树/链接"), "文件 一.txt");
        }
        // The list also holds the earlier makers' reports; the back is the final one of the
        // extraction that just ended, which must have reached its total.
        EXPECT_EQ(reports.seen.back().done_bytes, reports.seen.back().total_bytes);
    }
}

TEST_F(Archives, OurZipsOpenInPythonAnd7z) {
    auto reporter = reports.reporter("compress");
    const auto target = home / "ours.zip";
    must(compress_with_tar({home / "src/树"}, target, reporter, true));
    const auto listed = python_output("tests/archive/zip_names.py", {target.native()});
    EXPECT_THAT(listed, ::testing::HasSubstr("树/a/b/c/d/e/f/g/h/i/j/最深.txt"));
    EXPECT_THAT(listed, ::testing::HasSubstr("树/" + long_name));
    // 7z takes the folder joined to -o, with no space between, so both are passed as one argument.
    output_of("7z", {"x", "-o" + (home / "by7z").native(), target.native()});
    EXPECT_EQ(home.read(fs::path("by7z") / deep_path), "深处");
    EXPECT_EQ(home.read("by7z/树/文件 一.txt"), std::string(70'000, 'x'));

    const auto& last = reports.seen.back();
    EXPECT_EQ(last.phase, "compress");
    // The sizes of what is packed: 70,000 for the large file, 6 for "深处" in UTF-8, 4 for "long",
    // and 14 for the link, which counts as the length of its target's text and not as the file it
    // points to. Together that is 70,024.
    EXPECT_EQ(last.total_bytes, 70'000 + 6 + 4 + std::string("文件 一.txt").size());
    EXPECT_EQ(last.done_bytes, last.total_bytes);
    EXPECT_EQ(last.archive_bytes, fs::file_size(target));
}

// bsdtar would read a bare "--version" as an option and "@other" as an archive whose entries to
// copy in. Both must reach it in a form that it can only take as a path, yet be stored without any
// added prefix.
TEST_F(Archives, NamesThatLookLikeOptionsAreStoredAsNames) {
    home.write("src/--version/a.txt", "a");
    home.write("src/@other/b.txt", "b");
    auto reporter = reports.reporter("compress");
    must(compress_with_tar({home / "src/--version", home / "src/@other"}, home / "odd.zip", reporter, false));
    EXPECT_EQ(must(list_archive_entries(home / "odd.zip")),
              (std::vector<std::string>{"--version/", "--version/a.txt", "@other/", "@other/b.txt"}));
}

TEST_F(Archives, ExtractionNeverReplacesWhatIsThere) {
    auto reporter = reports.reporter("compress");
    must(compress_with_tar({home / "src/树"}, home / "tree.zip", reporter, false));
    // Put in place before the extraction, at the path of one entry, so that exactly one file
    // collides while the rest of the tree has room.
    home.write("out/树/文件 一.txt", "mine");
    auto extracting = reports.reporter("extract");
    // What stays out is told: the extraction is not whole.
    EXPECT_EQ(
        failure_of(extract_with_tar(home / "tree.zip", home / "out", extracting)),
        fmt::format("解压没有全部完成：树/文件 一.txt 在目标文件夹里已有同名的，没有覆盖，也没有解出；其余的已解到 {}",
                    (home / "out").native()));
    EXPECT_EQ(home.read("out/树/文件 一.txt"), "mine");
    // A collision keeps out just the file concerned; the other entries are still extracted,
    // although the run as a whole answers with a failure.
    EXPECT_EQ(home.read(fs::path("out") / deep_path), "深处");
}

// The planning works from the archive's path and the given names, so no archive needs to exist. A
// single top folder with something in it is used directly if its name is free. Otherwise a folder
// named after the archive is planned: "./x/1" and "y/2" have the roots x and y, so a.zip gets "a".
// If that is taken too, a number follows, as in "taken (2)".
TEST_F(Archives, PlansATargetThatNothingStandsIn) {
    const auto archive = home / "a.zip";
    home.write("taken/x", "");
    home.write("b (2)/x", "");
    const struct {
        std::string name;
        fs::path archive;
        std::vector<std::string> names;
        std::string dest;
        bool created;
    } cases[] = {
        {"one free top folder", archive, {"docs/", "docs/readme.md"}, home.path().native(), false},
        {"a top folder that exists", archive, {"taken/", "taken/y"}, (home / "a").native(), true},
        {"a file at the top", archive, {"readme.md"}, (home / "a").native(), true},
        {"only a folder entry", archive, {"docs/"}, (home / "a").native(), true},
        {"nothing", archive, {}, (home / "a").native(), true},
        {"two roots", archive, {"./x/1", "y/2"}, (home / "a").native(), true},
        {"a stem that is taken", home / "taken.zip", {"f"}, (home / "taken (2)").native(), true},
    };
    for (const auto& [name, given, names, dest, created] : cases) {
        SCOPED_TRACE(name);
        const auto plan = must(plan_extract_target(given, names));
        EXPECT_EQ(plan.dest, dest);
        EXPECT_EQ(plan.created_folder, created);
    }
}

TEST(ArchiveFormats, ComeFromWordsAndNames) {
    EXPECT_EQ(must(parse_archive_format(std::nullopt)), ArchiveFormat::Zip);
    EXPECT_EQ(must(parse_archive_format(" TAR.GZ ")), ArchiveFormat::TarGz);
    EXPECT_EQ(failure_of(parse_archive_format("rar")), "参数无效: 不认识的压缩格式: rar");
    EXPECT_EQ(must(archive_format_from_name("/x/a.tar.gz")), ArchiveFormat::TarGz);
    // Reading and writing accept different names: ".tgz" gives no format to write, yet it is among
    // the readable suffixes that the refusal below lists.
    EXPECT_EQ(failure_of(archive_format_from_name("/x/a.tgz")),
              "参数无效: 从文件名看不出压缩格式: a.tgz。请用 .zip / .7z / .tar.gz 这类扩展名。");
    // The last suffix is dropped from a source's name even when it looks like a folder's, so
    // "My.Folder" becomes "My.zip" and not "My.Folder.zip".
    EXPECT_EQ(must(compress_target_beside({"/x/My.Folder"}, ArchiveFormat::Zip)), "/x/My.zip");
    EXPECT_EQ(failure_of(check_archive_readable(source_path("tests/archive/CMakeLists.txt"))),
              "参数无效: 这台电脑上的归档工具不认 .txt（本机可读: zip / 7z / rar / cab / tar / tar.gz / tgz / "
              "tar.bz2 / tbz2 / tar.xz / txz / tar.zst / tzst / tar.lz4）。"
              "请改用 7-Zip 等专门的压缩软件。");
}

// Whatever it writes, it opens again, into a folder named without the whole suffix.
TEST_F(Archives, OpensEveryArchiveItMakes) {
    for (const auto format : {ArchiveFormat::Tar, ArchiveFormat::TarGz, ArchiveFormat::TarBz2, ArchiveFormat::TarXz,
                              ArchiveFormat::TarZst, ArchiveFormat::Zip, ArchiveFormat::SevenZip}) {
        const auto word = std::string(format_word(format));
        SCOPED_TRACE(word);
        const auto archive = home / fmt::format("made/树.{}", word);
        fs::create_directories(archive.parent_path());
        auto reporter = reports.reporter("compress");
        must(compress_with_tar({home / "src/树"}, archive, reporter, true));
        must(check_archive_readable(archive));
        const auto names = must(list_archive_entries(archive));
        EXPECT_TRUE(is_one_of(std::string("树/") + long_name, names));
        // Two files at the top, in place of the real names, force a folder named after the
        // archive. For "树.tar.gz" it must be "树": dropping only the last suffix would leave
        // "树.tar".
        const auto plan = must(plan_extract_target(archive, {"a.txt", "b.txt"}));
        EXPECT_EQ(plan.dest, (home / "made/树").native());
        fs::remove(archive);
    }
}

// tar would wait on a FIFO for a writer that never comes, and a folder named like an archive is none.
TEST_F(Archives, WhatIsNoFileIsRefusedBeforeTarReadsIt) {
    ASSERT_EQ(::mkfifo((home / "pipe.zip").c_str(), 0600), 0);
    fs::create_directories(home / "folder.zip");
    Reports reports;
    auto reporter = reports.reporter("extract");
    for (const auto* name : {"pipe.zip", "folder.zip"}) {
        const auto refusal = fmt::format("参数无效: 不是文件: {}", (home / name).native());
        EXPECT_EQ(failure_of(list_archive_entries(home / name)), refusal);
        EXPECT_EQ(failure_of(extract_with_tar(home / name, home / "out", reporter)), refusal);
    }
    // The refusal comes before the destination is created, so a refused extraction leaves no empty
    // folder behind.
    EXPECT_FALSE(path_exists(home / "out"));
}

TEST_F(Archives, AShortRunReportsTwiceAndAFailedOneRemovesItsTarget) {
    home.write("one.txt", "1");
    auto reporter = reports.reporter("compress");
    must(compress_with_tar({home / "one.txt"}, home / "one.zip", reporter, true));
    // A run quicker than the throttle reports only its forced first and last.
    if (reports.seen.back().elapsed_ms < 125) {
        EXPECT_EQ(reports.seen.size(), 2);
    }
    EXPECT_EQ(reports.seen.back().done_entries, 1);

    auto failing = reports.reporter("compress");
    const auto failure = failure_of(compress_with_tar({home / "missing"}, home / "bad.zip", failing, true));
    // tar's "missing: Cannot stat: No such file or directory" is for the log.
    EXPECT_EQ(failure, "压缩失败: bsdtar 没有正常结束（它的原话记在日志里），没有写出 bad.zip");
    EXPECT_FALSE(path_exists_or_link(home / "bad.zip"));
    // one.zip is still there from the first run. An existing target is refused, not replaced,
    // which also keeps the clean-up after a failed run from removing a file that the run didn't
    // make.
    EXPECT_EQ(failure_of(compress_with_tar({home / "one.txt"}, home / "one.zip", failing, true)),
              "参数无效: one.zip 已存在");
}

// A folder holding more than the disk takes ran the disk down to nothing before tar failed; measured or not, the run
// stops at the floor. What the walk measured refuses nothing beforehand: a large folder may compress into the room.
TEST_F(Archives, CompressionKeepsItsDisksFloorAndLeavesNothingWhenStopped) {
    // The small disk is mounted for this test alone, which takes a mount namespace of its own;
    // where the system refuses one, the test is skipped with the reason.
    if (const auto refusal = own_mount_namespace()) GTEST_SKIP() << *refusal;
    SmallDisk disk(home / "disk", 16 << 20);
    TAVIK_NEED_SMALL_DISK(disk);
    // Off the small disk: one that compresses to nearly nothing, and one that doesn't compress.
    home.write("zeros/zeros.bin", std::string(24 << 20, '\0'));
    home.write("noise/noise.bin", random_bytes(24 << 20));
    // The free space named in the middle of the message varies from run to run, so only the text
    // around it is matched.
    const auto stopped =
        ::testing::AllOf(::testing::StartsWith(fmt::format("{} 所在的磁盘快满了（只剩 ", disk.path().native())),
                         ::testing::EndsWith("），已停止压缩"));
    const struct {
        fs::path folder;
        bool measure;
        std::optional<::testing::Matcher<std::string>> failure;
    } cases[] = {
        {home / "zeros", true, std::nullopt},
        {home / "noise", true, stopped},
        {home / "noise", false, stopped},
    };
    const auto floor = room_of(disk.path())->floor();
    for (const auto& [folder, measure, failure] : cases) {
        SCOPED_TRACE(fmt::format("{} measured {}", folder.native(), measure));
        const auto target = disk / (folder.filename().string() + ".zip");
        auto reporter = reports.reporter("compress");
        // Set up before the run and read straight after it, because the lowest point can come
        // midway: once a stopped run has removed its partial zip, the free space at the end no
        // longer shows how far it fell.
        LowestRoom lowest(disk.path());
        const auto started = std::chrono::steady_clock::now();
        // The time limit turns a run that hangs on a full disk into a failure of this test instead
        // of a stall.
        const auto ran = finishes_within(60s, [&] { return compress_with_tar({folder}, target, reporter, measure); });
        const auto least = lowest.mib();
        const auto answer = ran ? std::string("zipped") : ran.error().text;
        std::printf(
            "%s (measured: %d) zipped on a 16 MiB disk: %.2f s, %.2f MiB free at the least (floor %.2f MiB): %s\n",
            folder.filename().c_str(), measure,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), least,
            static_cast<double>(floor) / (1 << 20), answer.c_str());
        EXPECT_GE(least * (1 << 20), static_cast<double>(floor));
        if (failure) {
            EXPECT_THAT(answer, *failure);
            EXPECT_EQ(names_in(disk.path()), std::vector<std::string>{}) << "no part of the zip is left";
        } else {
            EXPECT_EQ(answer, "zipped");
            // The disk is shared by all the cases. Without this the noise runs would start with
            // less room, and their check for an empty disk would find the earlier zip.
            fs::remove(target);
        }
    }
}

}  // namespace
}  // namespace tavik::test
