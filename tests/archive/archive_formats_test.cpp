#include <fcntl.h>

#include <future>

#include "archive/commands.h"
#include "archive/extraction.h"
#include "base/numbers.h"
#include "base/text.h"
#include "support/command_harness.h"
#include "support/eventually.h"
#include "support/hostile_run.h"
#include "support/places.h"
#include "support/programs.h"

namespace tavik::test {
namespace {

using namespace archive;

fs::path made(const std::string& kind, const fs::path& out, std::vector<std::string> more = {}) {
    more.insert(more.begin(), {kind, out.native()});
    python_output("tests/archive/format_archives.py", std::move(more));
    return out;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class ArchiveReading : public ::testing::Test {
protected:
    ArchiveReading() { home.write(".config/mine.conf", "mine\n"); }

    Status extract(const fs::path& archive, const fs::path& dest) {
        auto reporter = ArchiveProgressReporter({}, "extract");
        return extract_with_tar(archive, dest, reporter);
    }
    /// What the home holds apart from the archives, which must be what it held before.
    void expect_nothing_placed() const {
        EXPECT_FALSE(path_exists_or_link(home / ".config/autostart"));
        EXPECT_FALSE(path_exists_or_link(home / "evil.desktop"));
        EXPECT_FALSE(path_exists_or_link(home / "proj"));
        EXPECT_EQ(names_in(home / ".config"), std::vector<std::string>{"mine.conf"});
    }

    TempHome home;
};

// A file that is two archives at once, its head in a format that bsdtar reads and its tail a zip: the listing took it
// for the zip while bsdtar extracted the head into ~/.config. Both now read it as bsdtar does, and refuse it.
TEST_F(ArchiveReading, AFileThatIsTwoArchivesIsReadAsOneAndRefused) {
    for (const auto* head : {"newc", "odc", "iso9660", "xar", "argnu", "warc"}) {
        SCOPED_TRACE(head);
        const auto polyglot = made("polyglot", home / fmt::format("p-{}.zip", head), {head});
        const auto by_bsdtar = run_process({.program = "bsdtar", .args = {"-tf", polyglot.native()}});
        ASSERT_TRUE(by_bsdtar);
        EXPECT_THAT(by_bsdtar->out, ::testing::HasSubstr("evil.desktop")) << "bsdtar takes the file for its head";
        const auto start = std::chrono::steady_clock::now();
        const auto listed = failure_of(list_archive_entries(polyglot));
        const auto extracted = failure_of(extract(polyglot, home.path()));
        std::printf("%s head, %ju bytes: the listing and the extraction answered in %.3f s: %s\n", head,
                    static_cast<uintmax_t>(fs::file_size(polyglot)), seconds_since(start), extracted.c_str());
        EXPECT_THAT(listed, ::testing::StartsWith("读不了这个压缩包: 它的内容是 "));
        EXPECT_EQ(extracted, listed);
        expect_nothing_placed();
    }
    // bsdtar's formats include one for a file of no bytes.
    EXPECT_EQ(failure_of(list_archive_entries(home.write("empty.zip", ""))), "读不了这个压缩包: 文件是空的");
}

// LHA and RAR each find their archive behind "MZ" and bid alike: bsdtar takes the reader it asked first, LHA, whose
// entry is 3 MiB, while a listing that asked RAR first showed the RAR's entry of the same name and 6 bytes, and the
// extraction placed the LHA's under it. A file that two readers bid for alike is refused, and nothing comes out.
TEST_F(ArchiveReading, AFileThatTwoReadersBidForAlikeIsRefused) {
    const auto faces = made("faces", home / "setup.rar");
    const auto by_bsdtar = run_process({.program = "bsdtar", .args = {"-tvf", faces.native()}});
    ASSERT_TRUE(by_bsdtar);
    EXPECT_THAT(by_bsdtar->out, ::testing::HasSubstr(" 3145728 ")) << "bsdtar takes the file for the LHA";
    const auto listed = list_archive_with_tar(faces);
    const auto extracted = extract(faces, home / "out");
    uint64_t placed = 0;
    if (fs::exists(home / "out")) {
        for (const auto& entry : fs::recursive_directory_iterator(home / "out")) {
            if (entry.is_regular_file()) placed += entry.file_size();
        }
    }
    std::printf("bsdtar lists %s", by_bsdtar->out.c_str());
    std::printf("the listing answered %s; the extraction %s, placing %ju bytes\n",
                listed ? fmt::format("{} entries, the first of {} bytes", (*listed)->size(),
                                     (*listed)->empty() ? 0 : (*listed)->front().size)
                             .c_str()
                       : listed.error().text.c_str(),
                extracted ? "succeeded" : extracted.error().text.c_str(), static_cast<uintmax_t>(placed));
    EXPECT_EQ(failure_of(listed),
              "读不了这个压缩包: 它既能当 lha -lh0- 格式读，也能当 RAR 格式读，读出的内容可能不同，为安全起见不解压");
    EXPECT_EQ(failure_of(extracted), failure_of(listed));
    EXPECT_EQ(placed, 0u);
    EXPECT_FALSE(path_exists_or_link(home / "out")) << "the folder that the run made goes with it";
}

// Through the page's commands: the listing, the plan and the extraction of "extract here".
TEST_F(ArchiveReading, ThePagesCommandsRefuseATwoFacedArchive) {
    const auto polyglot = made("polyglot", home / "p.zip", {"newc"});
    CommandHarness harness;
    Events events;
    register_archive_commands(harness.table, events, StagingRecords());
    for (const auto* command : {"archive_list", "archive_plan_extract", "archive_extract_here"}) {
        SCOPED_TRACE(command);
        EXPECT_THAT(harness.failure(command, {{"path", polyglot.native()}, {"token", "t"}}),
                    ::testing::HasSubstr("读不了这个压缩包: 它的内容是 ASCII cpio"));
    }
    expect_nothing_placed();
}

// An honest zip is listed; then a cpio or xar of the same size and time is renamed over it. Nothing that was
// remembered of the zip lets the other through, and a file opened once is extracted from what was opened.
TEST_F(ArchiveReading, AnArchiveSwappedAfterItsListingIsReadAfresh) {
    const auto archive = made("honest", home / "photos.zip");
    for (const auto* head : {"newc", "xar"}) {
        SCOPED_TRACE(head);
        made("honest", home / "honest.zip");
        fs::rename(home / "honest.zip", archive);
        EXPECT_EQ(must(list_archive_entries(archive)),
                  (std::vector<std::string>{"proj/readme.txt", "proj/a.txt", "proj/b/c.txt"}));
        const auto swapped = made("head", home / "swapped", {head, archive.native()});
        ASSERT_EQ(fs::file_size(swapped), fs::file_size(archive));
        ASSERT_EQ(fs::last_write_time(swapped), fs::last_write_time(archive));
        fs::rename(swapped, archive);
        const auto said = failure_of(extract(archive, home.path()));
        std::printf("a %s of %ju bytes in the listed zip's place: %s\n", head,
                    static_cast<uintmax_t>(fs::file_size(archive)), said.c_str());
        EXPECT_THAT(said, ::testing::StartsWith("读不了这个压缩包: 它的内容是 "));
        expect_nothing_placed();
    }

    // Opened and listed, then its folder moved away and another zip put at its path: what comes out is what was
    // opened.
    fs::create_directories(home / "in");
    const auto first = made("honest", home / "in/first.zip");
    const auto file = must(ArchiveFile::open(first));
    must(list_archive_file(file));
    fs::rename(home / "in", home / "moved");
    fs::create_directories(home / "in");
    made("gbk", first, {"evil.desktop"});
    auto reporter = ArchiveProgressReporter({}, "extract");
    must(extract_with_tar(file, home / "out", reporter));
    EXPECT_EQ(names_in(home / "out"), std::vector<std::string>{"proj"});
    EXPECT_EQ(home.read("out/proj/readme.txt"), "holiday photos\n");

    // Written to in place after its listing: what was listed no longer holds.
    const auto written = must(ArchiveFile::open(made("honest", home / "written.zip")));
    must(list_archive_file(written));
    must(write_all(must(open_file(home / "written.zip", O_WRONLY | O_APPEND)), "x"));
    EXPECT_EQ(failure_of(extract_with_tar(written, home / "written", reporter)),
              "读不了这个压缩包: 读的时候它被改动了（改写、移动或删除）");
    EXPECT_FALSE(path_exists_or_link(home / "written")) << "the folder that the run made went with what it wrote";
}

// A zip made on a Chinese system has its names in GBK without the UTF-8 flag: the listing and the disk both have
// them in UTF-8. A name that is no GBK either leaves the archive's names as they are, on both sides alike.
TEST_F(ArchiveReading, ZipNamesInTheChineseCodePageComeOutInUtf8) {
    const struct {
        std::string name;
        std::vector<std::string> given;
        std::vector<std::string> listed;
    } cases[] = {
        {"gbk",
         {"图片.txt", "报告.txt", "资料/一.txt", "plain.txt"},
         {"图片.txt", "报告.txt", "资料/一.txt", "plain.txt"}},
        // 图片 in GBK is also UTF-8, "ͼƬ": the other names tell the archive's code page.
        {"gbk that looks like utf-8", {"图片.txt", "总结.txt"}, {"图片.txt", "总结.txt"}},
        {"no gbk", {"报告.txt", "fffe2e747874"}, {"\xB1\xA8\xB8\xE6.txt", "\xFF\xFE.txt"}},
    };
    for (const auto& [name, given, listed] : cases) {
        SCOPED_TRACE(name);
        const auto archive = made("gbk", home / fmt::format("{}.zip", name), given);
        const auto listing = must(list_archive_with_tar(archive));
        std::vector<std::string> names;
        for (const auto& entry : *listing) names.push_back(entry.name);
        EXPECT_EQ(names, listed);
        const auto dest = home / "out" / name;
        must(extract(archive, dest));
        for (size_t n = 0; n < listed.size(); ++n) {
            const auto content = home.read(dest / listed[n]);
            std::printf("%s: %s holds %s\n", name.c_str(), to_utf8_lossy(listed[n]).c_str(), content.c_str());
            EXPECT_EQ(content, given[n]);
        }
    }
}

// A tar.bz2 of 13 KB that holds 16 GiB of zeros: listing it read them all, for 44 s of a core. Its work is bounded
// by its size as an extraction's output is.
TEST_F(ArchiveReading, AListingsWorkIsBoundedByTheArchivesSize) {
    const auto bomb = made("zeros", home / "zeros.tar.bz2", {"16", "0"});
    const auto start = std::chrono::steady_clock::now();
    const auto said = failure_of(list_archive_entries(bomb));
    const auto took = seconds_since(start);
    std::printf("the listing of a %ju-byte tar.bz2 of 16 GiB of zeros ended in %.2f s: %s\n",
                static_cast<uintmax_t>(fs::file_size(bomb)), took, said.c_str());
    EXPECT_THAT(said, ::testing::StartsWith("读不了这个压缩包: 为列出内容已解开 "));
    EXPECT_LT(took, 10.0);
}

// The page's cancel stops a listing, as it stops an extraction. The archive holds enough at a plain ratio that its
// listing runs for seconds within the bound.
TEST_F(ArchiveReading, ThePageStopsAListing) {
    const auto slow = made("zeros", home / "slow.tar.bz2", {"16", "4"});
    CommandHarness harness;
    Events events;
    register_archive_commands(harness.table, events, StagingRecords());
    for (const auto* command : {"archive_list", "archive_plan_extract"}) {
        SCOPED_TRACE(command);
        const auto start = std::chrono::steady_clock::now();
        auto answer = std::async(std::launch::async, [&] {
            return harness.failure(command, {{"path", slow.native()}, {"token", "listing"}});
        });
        ASSERT_TRUE(eventually([&] { return harness.call("archive_cancel", {{"token", "listing"}}) == true; }));
        const auto cancelled_at = seconds_since(start);
        ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
        std::printf("%s cancelled %.2f s in, ended %.2f s later\n", command, cancelled_at,
                    seconds_since(start) - cancelled_at);
        EXPECT_THAT(answer.get(), ::testing::HasSubstr("已取消"));
    }
}

// A ZIP's reader holds its whole central directory from the first header on. The check that no other reader takes
// the file for another format read its first header beside the listing's own reader, and a listing of 990,000 entries
// held the directory twice: 402 MiB at its peak, where one holds 257. The directory is held once, the entries once.
TEST_F(ArchiveReading, AListingHoldsAZipsDirectoryOnce) {
    constexpr size_t entries = 200'000;
    const auto zip = home / "many.zip";
    python_output("tests/archive/hostile_archives.py", {"empties", zip.native(), std::to_string(entries)});
    const auto before = resident_bytes();
    reset_peak_resident();
    EXPECT_EQ(must(list_archive_with_tar(zip))->size(), entries + 1);
    const auto grown = saturating_sub(peak_resident_bytes(), before);
    std::printf("the listing of %zu entries grew the peak resident set by %.1f MiB, %ju bytes an entry\n", entries,
                static_cast<double>(grown) / (1 << 20), static_cast<uintmax_t>(grown / entries));
    EXPECT_LT(grown / entries, 360u);
}

// bsdtar's gzip reader checks neither a member's CRC-32 nor its length: a byte flipped in the data, or in the trailer,
// came out as whole. Every member is checked on the bytes that bsdtar reads, and a damaged stream is refused with
// nothing placed, while two members and bytes after the last, which bsdtar ignores, still come out as it takes them.
TEST_F(ArchiveReading, AGzipStreamWhoseMembersDontMatchTheirTrailersIsRefused) {
    const std::string whole_a = [] {
        std::string text;
        for (int line = 0; line < 100; ++line) text += "holiday photos\n";
        return text;
    }();
    const struct {
        std::string_view kind;
        std::string_view refused;  ///< Empty for one that comes out.
    } cases[] = {
        {"whole", ""},
        {"two-members", ""},
        {"trailing-garbage", ""},
        {"flipped-data", "读不了这个压缩包: 压缩的数据已损坏（gzip 第 1 段的 CRC-32 校验值不对）"},
        {"flipped-crc", "读不了这个压缩包: 压缩的数据已损坏（gzip 第 1 段的 CRC-32 校验值不对）"},
        {"flipped-length", "读不了这个压缩包: 压缩的数据已损坏（gzip 第 1 段解开后的长度与它记下的不符）"},
    };
    for (const auto& [kind, refused] : cases) {
        SCOPED_TRACE(kind);
        const auto archive = made("gzip", home / fmt::format("{}.tar.gz", kind), {std::string(kind)});
        const auto dest = home / fmt::format("out-{}", kind);
        const auto listed = list_archive_entries(archive);
        const auto extracted = extract(archive, dest);
        const auto placed = path_exists(dest / "a.txt") ? home.read(dest / "a.txt") : std::string();
        std::printf("%s: listed %s; extracted %s; a.txt %s\n", std::string(kind).c_str(),
                    listed ? "ok" : listed.error().text.c_str(), extracted ? "ok" : extracted.error().text.c_str(),
                    placed.empty()      ? "not placed"
                    : placed == whole_a ? "whole"
                                        : "with other bytes");
        if (refused.empty()) {
            EXPECT_EQ(must(listed), (std::vector<std::string>{"a.txt", "b.txt"}));
            EXPECT_TRUE(extracted) << extracted.error().text;
            EXPECT_EQ(placed, whole_a);
        } else {
            EXPECT_EQ(failure_of(listed), refused);
            EXPECT_EQ(failure_of(extracted), fmt::format("{}，没有解出任何文件", refused));
            EXPECT_FALSE(path_exists_or_link(dest)) << "nothing is placed, and the folder made goes again";
        }
    }
}

// The same large listing asked again and again, and four times at once, as a page gets each answer: an answer costs
// what it holds while it is answered, and the program gives that back afterwards. Each answer copied every name once
// more on a pool thread, and the program kept what those copies took: 498 MiB after the first of 990,000 names, 622
// after the second, and 859 MiB idle after four at once. The everyday run lists 200,000 names, the long one 990,000.
TEST_F(ArchiveReading, ALargeListingAskedAgainGivesBackWhatItsAnswersHeld) {
    const auto count = std::getenv("TAVIK_REPORTED_SIZES") ? "990000" : "200000";
    const auto archive = home / "many.tar.zst";
    python_output("tests/archive/hostile_archives.py", {"many", archive.native(), count, "24"});
    CommandHarness harness;
    Events events;
    register_archive_commands(harness.table, events, StagingRecords());
    // As a page's bridge answers: the answer's text is made on the thread that ran the command.
    const auto ask = [&](size_t times) {
        std::vector<std::future<size_t>> answers;
        for (size_t n = 0; n < times; ++n) {
            auto answered = std::make_shared<std::promise<size_t>>();
            answers.push_back(answered->get_future());
            harness.table.invoke({"archive_list", {{"path", archive.native()}}}, [answered](Answer answer) {
                answered->set_value(answer ? dump_json(Json{{"value", *answer}}).size() : 0);
            });
        }
        for (auto& answer : answers) EXPECT_GT(answer.get(), 0U);
        harness.pool.wait_idle();
        return resident_bytes();
    };
    const auto mib = [](uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); };
    const auto before = resident_bytes();
    const auto first = ask(1);
    std::vector<uint64_t> again;
    for (int round = 0; round < 5; ++round) again.push_back(ask(1));
    reset_peak_resident();
    const auto at_once = ask(4);
    const auto peak = peak_resident_bytes();
    std::printf("%s names: %.1f MiB before, %.1f after the first answer, then", count, mib(before), mib(first));
    for (const auto after : again) std::printf(" %.1f", mib(after));
    std::printf("; four at once peaked at %.1f and left %.1f MiB\n", mib(peak), mib(at_once));
    // What the listing itself holds, kept for the next ask, and no more than a few MiB beside it.
    constexpr uint64_t margin = 16 << 20;
    EXPECT_LE(again.back(), first + margin);
    EXPECT_LE(at_once, first + margin);
}

}  // namespace
}  // namespace tavik::test
