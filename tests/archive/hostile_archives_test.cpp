#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "archive/commands.h"
#include "archive/extraction.h"
#include "archive/output_guard.h"
#include "base/numbers.h"
#include "base/text.h"
#include "support/command_harness.h"
#include "support/eventually.h"
#include "support/few_descriptors.h"
#include "support/file_rights.h"
#include "support/hostile_run.h"
#include "support/places.h"
#include "support/programs.h"
#include "support/small_disk.h"
#include "support/written_size.h"

namespace tavik::test {
namespace {

using namespace archive;

fs::path hostile(const std::string& kind, const fs::path& out, std::vector<std::string> more = {}) {
    more.insert(more.begin(), {kind, out.native()});
    python_output("tests/archive/hostile_archives.py", std::move(more));
    return out;
}

/// The bsdtar that this process runs: its id and its state letter ('Z' once it has ended and is not yet waited for).
std::optional<std::pair<pid_t, char>> own_tar() {
    for (const auto& process : fs::directory_iterator("/proc")) {
        const auto stat = read_file(process.path() / "stat").value_or("");
        const auto name_end = stat.rfind(") ");
        if (name_end == std::string::npos || stat.find("(bsdtar)") == std::string::npos) continue;
        const auto rest = stat.substr(name_end + 2);
        const auto fields = split(rest, " ");
        if (fields.size() > 1 && parse_number<pid_t>(fields[1]) == ::getpid()) {
            return std::pair{parse_number<pid_t>(process.path().filename().native()).value(), fields[0].front()};
        }
    }
    return std::nullopt;
}

/// A sink that holds the extraction at its first report, which comes once tar has started and before the guard's
/// first look, until tar has ended: the look when it ends is the only one.
ProgressSink until_tar_ends() {
    return [first = true](const ArchiveProgress&) mutable {
        if (!std::exchange(first, false)) return;
        // Found once, then watched alone: scanning every process at each try costs more than what it measures.
        const auto tar = own_tar();
        if (!tar) return;
        const auto stat_path = fmt::format("/proc/{}/stat", tar->first);
        std::string stat;
        EXPECT_TRUE(eventually([&] {
            stat = read_file(stat_path).value_or("");
            const auto name_end = stat.rfind(") ");
            return name_end == std::string::npos || stat[name_end + 2] == 'Z';
        }));
    };
}

/// The everyday size, or, in the long run (TAVIK_REPORTED_SIZES), the size that a report of the fault gave.
std::string sized(std::string_view everyday, std::string_view reported) {
    return std::string(std::getenv("TAVIK_REPORTED_SIZES") ? reported : everyday);
}

/// The least room that a disk was seen to have while it lived, looked at as often as the machine lets a thread.
class LeastRoom {
public:
    explicit LeastRoom(fs::path disk)
        : watching_([this, disk = std::move(disk)](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  if (const auto room = room_of(disk)) least_ = std::min(least_.load(), room->available);
                  std::this_thread::sleep_for(std::chrono::microseconds(50));
              }
          }) {}
    uint64_t least() const { return least_.load(); }

private:
    std::atomic<uint64_t> least_ = UINT64_MAX;
    std::jthread watching_;
};

double mib(uint64_t bytes) {
    return static_cast<double>(bytes) / (1 << 20);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class HostileArchives : public ::testing::Test {
protected:
    Status extract(const fs::path& archive, const fs::path& dest, std::stop_token stop = {}, ProgressSink sink = {}) {
        auto reporter = ArchiveProgressReporter(std::move(sink), "extract");
        return extract_with_tar(archive, dest, reporter, std::move(stop));
    }

    TempHome home;
};

// Written through the link, the data would land in the file that the link names.
TEST_F(HostileArchives, AHardLinkToAFileOutsideTheArchiveIsRefusedAndTouchesNothing) {
    const auto photos = hostile("linked", home / "photos.tar.xz", {".bashrc"});
    home.write(".bashrc", "mine\n");
    home.write("chosen/.bashrc", "chosen\n");
    const auto here = must(plan_extract_target(photos, must(list_archive_entries(photos))));
    ASSERT_EQ(here.dest, home.path().native()) << "the archive has one top folder, so it comes out beside itself";
    for (const auto& dest : {home.path(), home / "chosen"}) {
        SCOPED_TRACE(dest.native());
        EXPECT_EQ(failure_of(extract(photos, dest)),
                  "压缩包里的硬链接 proj/x 指向包里没有的 .bashrc，为安全起见不解压");
        EXPECT_FALSE(path_exists_or_link(dest / "proj"));
    }
    EXPECT_EQ(home.read(".bashrc"), "mine\n");
    EXPECT_EQ(home.read("chosen/.bashrc"), "chosen\n");
}

// tar refuses the entries that climb out and ends with a bare "Error exit delayed": the person is told which were
// refused, that the others came out, and where the absolute one went, which is inside.
TEST_F(HostileArchives, EntriesThatClimbOutAreNamedAndTheOthersComeOut) {
    const auto absolute = home / "abs/evil-abs.txt";
    const auto archive = hostile("climbing", home / "photos.tar", {absolute.native()});
    // Where the refused entry would have landed, had it come out of the private folder: never touched.
    home.write("chosen/escaped.txt", "mine\n");
    const auto said = failure_of(extract(archive, home / "chosen"));
    const auto inside = absolute.relative_path().native();
    EXPECT_THAT(said, ::testing::StartsWith(fmt::format(
                          "解压没有全部完成：3 项已解到 {}；../escaped.txt、proj/../../up.txt 的路径指向解压目录之外",
                          (home / "chosen").native())));
    EXPECT_THAT(said,
                ::testing::HasSubstr(fmt::format(
                    "；{}（解为 {}） 是绝对路径，没有写到它指向的地方，而是去掉开头的 / 或盘符后解在了解压目录里。",
                    absolute.native(), inside)));
    // tar's own words, which are English, go to the log.
    EXPECT_THAT(said, ::testing::EndsWith("解在了解压目录里。"));
    EXPECT_THAT(said, ::testing::Not(::testing::HasSubstr("Path contains")));
    EXPECT_EQ(home.read("chosen/proj/readme.txt"), "holiday photos\n");
    EXPECT_EQ(home.read("chosen/proj/notes.txt"), "notes\n");
    EXPECT_EQ(home.read(home / "chosen" / inside), "absolute\n");
    EXPECT_EQ(home.read("chosen/escaped.txt"), "mine\n");
    EXPECT_FALSE(path_exists_or_link(absolute));
    EXPECT_FALSE(path_exists_or_link(home / "escaped.txt"));
    EXPECT_FALSE(path_exists_or_link(home / "up.txt"));
}

TEST(ArchiveLinks, AHardLinkMustNameAnEarlierEntry) {
    const auto link = [](std::string name, std::string target) {
        return ArchiveEntry{std::move(name), 0, std::move(target)};
    };
    const ArchiveEntry file{"./d/a", 3};
    const struct {
        std::string name;
        std::vector<ArchiveEntry> entries;
        std::optional<std::string> refused;
    } cases[] = {
        {"an earlier entry", {file, link("d/b", "d/a")}, std::nullopt},
        {"an earlier entry, written with ./", {file, link("d/b", "./d/a")}, std::nullopt},
        {"a later entry", {link("d/b", "d/a"), file}, "d/b"},
        {"a file outside", {file, link("d/b", ".bashrc")}, "d/b"},
        {"a folder above", {file, link("d/b", "../d/a")}, "d/b"},
    };
    for (const auto& [name, entries, refused] : cases) {
        SCOPED_TRACE(name);
        const auto found = link_from_outside(entries);
        EXPECT_EQ(found ? std::optional(found->name) : std::nullopt, refused);
    }
}

// What came out is judged by the names as bsdtar writes them: without "./", a leading "/" or a step back up.
TEST(ArchiveListed, OnlyTheListedEntriesAndTheFoldersAboveThemMayComeOut) {
    std::string deep;
    for (int n = 0; n < 40; ++n) deep += "d/";
    const std::vector<ArchiveEntry> entries = {
        {"./proj/a.txt", 1}, {"/abs/b.txt", 1}, {"x/../y/c.txt", 1}, {"../up.txt", 1}, {deep + "z", 1}};
    const struct {
        std::string name;
        std::vector<std::string> files;
        std::optional<std::string> stranger;
    } cases[] = {
        {"all listed", {"proj/a.txt", "abs/b.txt", "y/c.txt", deep + "z"}, std::nullopt},
        {"a folder above a listed entry", {"proj/", deep}, std::nullopt},
        {"a folder that a step back up leaves", {"x/"}, "x"},
        {"what climbs out, inside", {"up.txt"}, "up.txt"},
        {"beside a listed entry", {"proj/a.txt", "proj/other.txt"}, "proj/other.txt"},
        {"below a listed file", {deep + "z/more"}, deep + "z/more"},
        {"deep below a listed folder", {deep + "d/y"}, deep + "d"},
    };
    for (const auto& [name, files, stranger] : cases) {
        SCOPED_TRACE(name);
        TempHome home;
        fs::create_directories(home / "staging");
        for (const auto& file : files) {
            if (file.ends_with('/')) {
                fs::create_directories(home / "staging" / file);
            } else {
                home.write(fs::path("staging") / file, "x");
            }
        }
        const auto judged = only_listed(home / "staging", entries);
        if (!stranger) {
            EXPECT_TRUE(judged.has_value()) << judged.error().text;
        } else {
            EXPECT_EQ(failure_of(judged),
                      fmt::format("解出了压缩包列表里没有的 {}，压缩包可能是故意做成这样的，为安全起见没有解出任何文件",
                                  *stranger));
        }
    }
}

TEST_F(HostileArchives, LinksWithinTheArchiveStillComeOutAndNothingIsReplaced) {
    home.write("src/album/a.jpg", "photo");
    fs::create_hard_link(home / "src/album/a.jpg", home / "src/album/b.jpg");
    output_of("bsdtar", {"-cJf", (home / "album.tar.xz").native(), "-C", (home / "src").native(), "album"});
    home.write("out/album/a.jpg", "mine");
    fs::create_directories(home / "elsewhere");
    fs::create_symlink(home / "elsewhere", home / "out/album/sub");
    EXPECT_THAT(failure_of(extract(home / "album.tar.xz", home / "out")),
                ::testing::StartsWith("解压没有全部完成：album/a.jpg 在目标文件夹里已有同名的，没有覆盖，也没有解出"));
    EXPECT_EQ(home.read("out/album/a.jpg"), "mine");
    EXPECT_EQ(home.read("out/album/b.jpg"), "photo") << "the link came out as a file of its own name";
    EXPECT_EQ(names_in(home / "out"), std::vector<std::string>{"album"}) << "no staging folder is left";
}

TEST_F(HostileArchives, DevicesFifosAndSetIdBitsNeverComeOut) {
    const auto odd = hostile("special", home / "odd.tar.xz");
    must(extract(odd, home / "out"));
    EXPECT_EQ(names_in(home / "out/odd"), (std::vector<std::string>{"plain.txt", "setuid"}));
    EXPECT_EQ(mode_of(home / "out/odd/setuid") & 06000, 0);
}

TEST_F(HostileArchives, WhatDeclaresMoreThanTheDiskHoldsIsRefusedWithTheNumbers) {
    const auto bomb = hostile("zeros", home / "bomb.zip", {"32"});
    SmallDisk disk(home / "disk", 1 << 20);
    TAVIK_NEED_SMALL_DISK(disk);
    EXPECT_EQ(failure_of(extract(bomb, disk / "out")),
              fmt::format("解压后有 32.0 MB，{} 所在的磁盘只剩 1.0 MB 可用，放不下", (disk / "out").native()));
    EXPECT_FALSE(path_exists_or_link(disk / "out")) << "the folder that the run made went with what it wrote";
}

// A tar with one header damaged: bsdtar says "Damaged tar archive", skips on to the next header it can read and ends
// well, where the listing stops at the damage. The extraction says what the listing says, in our words (bsdtar's go to
// the log), whether or not an entry follows the damage, and places nothing of a run that could not read all of it.
TEST_F(HostileArchives, ADamagedArchiveIsToldAsDamagedAndNothingOfItIsPlaced) {
    for (const bool entry_after : {false, true}) {
        SCOPED_TRACE(entry_after ? "c.txt after the damage" : "nothing after the damage");
        const auto archive = hostile("damaged", home / fmt::format("damaged-{}.tar", entry_after),
                                     entry_after ? std::vector<std::string>{"after"} : std::vector<std::string>{});
        const auto listed = failure_of(list_archive_entries(archive));
        const auto dest = home / fmt::format("out-{}", entry_after);
        const auto said = failure_of(extract(archive, dest));
        std::printf("listing: %s\nextraction: %s\nplaced: %zu\n", listed.c_str(), said.c_str(),
                    path_exists_or_link(dest) ? names_in(dest).size() : 0);
        EXPECT_EQ(listed, "读不了这个压缩包: tar 数据已损坏");
        EXPECT_EQ(said, "读不了这个压缩包: tar 数据已损坏，没有解出任何文件");
        EXPECT_FALSE(path_exists_or_link(dest)) << "the folder that the run made went with what it wrote";
    }
}

// A tar whose one entry says it holds 100 TiB, or 64 MiB, and holds nothing: its listing is cut, so it declares
// nothing, and the run is bounded by the archive's size. Once its data runs out bsdtar sets the file's size to the
// declared one: past the cap that the guard's first look set, it is stopped there, and the figure told is what it
// wrote, not how far it might have gone (30.1 MB was told where 9,728 bytes were written). Done before that look, it
// makes a sparse file of 64 MiB, whose size the last look finds, or fails to make one of 100 TiB, and the listing's
// reason is told.
TEST_F(HostileArchives, AnEntryThatDeclaresMoreThanItHoldsIsToldByWhatItWrote) {
    for (const uint64_t declared : {100ULL << 40, 64ULL << 20}) {
        const auto archive = hostile("declares", home / fmt::format("{}.tar", declared), {std::to_string(declared)});
        const auto dest = home / fmt::format("out-{}", declared);
        const auto said = failure_of(extract(archive, dest));
        std::printf("a tar of %ju bytes that declares %s: %s\n", static_cast<uintmax_t>(fs::file_size(archive)),
                    size_text(declared).c_str(), said.c_str());
        constexpr std::string_view stopped = "压缩包列不出内容，解压出的 ";
        if (said.starts_with(stopped)) {
            const auto [told, rounding] = size_after(said, stopped);
            const bool written = told <= fs::file_size(archive) + rounding;
            const bool made_whole = std::max(told, declared) - std::min(told, declared) <= rounding;
            EXPECT_TRUE(written || made_whole) << told << " bytes is neither what was written nor the file's size";
        } else {
            EXPECT_THAT(said, ::testing::StartsWith("读不了这个压缩包: 压缩包不完整，后面的部分缺了"));
        }
        EXPECT_FALSE(path_exists_or_link(dest)) << "the folder that the run made went with what it wrote";
    }
}

// A listing is remembered by the file's identity and its change time, so an archive swapped for another of the same
// size and time is listed afresh. The run itself must still notice that it wrote more than its bound, or filled the
// disk, even when tar is done before anyone looks: a cut stream, which no listing reads to its end, is bounded by its
// own size.
TEST_F(HostileArchives, ARunThatWritesBeyondWhatItDeclaredOrFillsTheDiskIsStoppedAndLeavesNothing) {
    const auto big = hostile("zeros", home / "big.zip", {"32"});
    const auto swapped = hostile("twin", home / "small.zip", {big.native()});
    const auto when = fs::last_write_time(swapped);
    EXPECT_EQ(must(list_archive_entries(swapped)), std::vector<std::string>{"small.txt"});
    fs::copy_file(big, swapped, fs::copy_options::overwrite_existing);
    fs::last_write_time(swapped, when);
    EXPECT_EQ(must(list_archive_entries(swapped)), std::vector<std::string>{"zeros.bin"});
    const auto cut = hostile("cut", home / "zeros.tar.zst", {"32", "1"});
    const auto filling = hostile("cut", home / "filling.tar.zst", {"32", "1", "0", "x"});

    SmallDisk disk(home / "disk", 4 << 20);
    TAVIK_NEED_SMALL_DISK(disk);
    const auto beyond = ::testing::HasSubstr("压缩包列不出内容，解压出的 ");
    const struct {
        fs::path archive;
        fs::path dest;
        ::testing::Matcher<std::string> failure;
    } cases[] = {
        {cut, home / "out", beyond},
        // Whichever of the two the last look meets first: the file's size, which bsdtar sets though the disk is full,
        // or the disk.
        {filling, disk / "out",
         ::testing::AnyOf(beyond, ::testing::HasSubstr(fmt::format("{} 所在的磁盘快满了", (disk / "out").native())))},
    };
    for (const auto& [archive, dest, failure] : cases) {
        SCOPED_TRACE(dest.native());
        const auto before = resident_bytes();
        reset_peak_resident();
        EXPECT_THAT(failure_of(extract(archive, dest, {}, until_tar_ends())), failure);
        const auto grown = saturating_sub(peak_resident_bytes(), before);
        std::printf("peak resident set grew by %.1f MiB while the bomb ran\n", static_cast<double>(grown) / (1 << 20));
        EXPECT_LT(grown, 16 << 20);
        EXPECT_FALSE(path_exists_or_link(dest)) << "the folder that the run made went with what it wrote";
    }
}

// Another program that fills the same disk while an honest archive comes out takes nothing of what the archive may
// write. tar is held from its first report, so the guard looks while it runs and after the neighbour has written.
TEST_F(HostileArchives, AnHonestRunBesideANeighbourThatFillsTheSameDiskComesOutWhole) {
    const auto honest = hostile("zeros", home / "honest.zip", {"8"});
    std::optional<pid_t> held;
    const auto hold_and_fill = [&](const ArchiveProgress&) {
        if (!held) {
            held = own_tar().value().first;
            ::kill(*held, SIGSTOP);
            const auto neighbour = must(open_file(home / "neighbour.bin", O_WRONLY | O_CREAT));
            must(write_all(neighbour, std::string(64 << 20, 'n')));
            ::fsync(neighbour.get());
        } else if (*held > 0) {
            ::kill(std::exchange(*held, 0), SIGCONT);
        }
    };
    must(extract(honest, home / "out", {}, hold_and_fill));
    EXPECT_EQ(held, 0) << "tar was held while the guard looked";
    EXPECT_EQ(fs::file_size(home / "out/zeros.bin"), 8u << 20);
}

// Tars made on other systems name owners and groups with spaces in them, and hold dates and names that a line of text
// can't be split by: the listing has every entry as the archive holds it, and an honest archive comes out whole.
TEST_F(HostileArchives, ForeignOwnersDatesAndNamesAreListedAsHeldAndComeOutWhole) {
    const auto foreign = hostile("owners", home / "foreign.tar.gz", {"8"});
    const auto listing = must(list_archive_with_tar(foreign));
    std::vector<std::string> names;
    for (const auto& entry : *listing) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"docs/a file.txt", "docs/x -> y", "docs/back\\slash", "docs/zeros.bin",
                                               "docs/hard", "docs/link -> q"}));
    ASSERT_EQ(listing->size(), 6);
    EXPECT_EQ((*listing)[3].size, 8u << 20);
    EXPECT_EQ((*listing)[4].hard_link, "docs/a file.txt");
    EXPECT_EQ((*listing)[5].kind, EntryKind::Symlink);

    const auto start = std::chrono::steady_clock::now();
    must(extract(foreign, home / "out"));
    std::printf("the foreign tar of 8 MiB came out in %.2f s\n", seconds_since(start));
    EXPECT_EQ(fs::file_size(home / "out/docs/zeros.bin"), 8u << 20);
    EXPECT_EQ(home.read("out/docs/x -> y"), "zz");
    EXPECT_EQ(home.read("out/docs/back\\slash"), "q");
    EXPECT_EQ(fs::read_symlink(home / "out/docs/link -> q"), "a file.txt");

    // Names that aren't UTF-8 come out under their own bytes, the two that look the same when shown as two files.
    const auto chinese = hostile("gbk", home / "gbk.tar");
    const auto shown = must(list_archive_entries(chinese));
    EXPECT_EQ(shown[3], shown[4]);
    must(extract(chinese, home / "gbk"));
    EXPECT_EQ(names_in(home / "gbk").size(), 5);
    for (const auto* name : {"\xD7\xDC\xBD\xE1.txt", "\xFF.txt", "\xFE.txt"})
        EXPECT_EQ(home.read(fs::path("gbk") / name), name);
}

// Without a listing nothing declares what may come out: the archive's own size bounds it. A cut stream of zeros,
// which no listing reads to its end, is stopped long before its 64 MiB (4 GiB in the long run), and leaves nothing.
TEST_F(HostileArchives, AnArchiveThatCantBeListedIsBoundedByItsOwnSize) {
    const auto cut = hostile("cut", home / "zeros.tar.zst", {sized("64", "4096"), "1"});
    EXPECT_THAT(failure_of(list_archive_entries(cut)), ::testing::StartsWith("读不了这个压缩包: "));
    const auto start = std::chrono::steady_clock::now();
    const auto said = failure_of(extract(cut, home / "out"));
    std::printf("a cut tar.zst of %ju bytes was stopped in %.2f s: %s\n", static_cast<uintmax_t>(fs::file_size(cut)),
                seconds_since(start), said.c_str());
    EXPECT_THAT(said, ::testing::StartsWith("压缩包列不出内容，解压出的 "));
    EXPECT_FALSE(path_exists_or_link(home / "out")) << "the folder that the run made went with what it wrote";
}

// bsdtar reads any format it knows whatever the file is called, mtree among them, whose entries are files of this disk
// that it copies in: a "tar" that names the person's key must not bring it into the folder it comes out in.
TEST_F(HostileArchives, AnArchiveThatNamesFilesOfThisDiskIsRefusedAndCopiesNothing) {
    const auto key = home.write(".ssh/id_ed25519", "private key\n");
    const auto archive = home.write(
        "photos.tar", fmt::format("#mtree\nkey.txt type=file mode=0644 size=12 contents={}\n", key.native()));
    EXPECT_THAT(failure_of(extract(archive, home / "out")), ::testing::StartsWith("读不了这个压缩包: "));
    EXPECT_FALSE(path_exists_or_link(home / "out/key.txt"));
    EXPECT_FALSE(path_exists_or_link(home / "out")) << "the folder that the run made went with what it wrote";
}

// An honest archive of many empty files and one photo, swapped for one of the same size and time that holds zeros:
// the empty files would give the swapped one no room, though what they really take on the disk still fits, and the
// swapped one is listed afresh in any case. The long run has 100,000 empty files and 1.4 GiB of zeros.
TEST_F(HostileArchives, EntriesThatTakeNothingGiveASwappedArchiveNoRoom) {
    const auto empty_files = std::stoul(sized("20000", "100000"));
    const auto photos = hostile("empties", home / "photos.zip", {std::to_string(empty_files)});
    EXPECT_EQ(must(list_archive_entries(photos)).size(), empty_files + 1);
    auto start = std::chrono::steady_clock::now();
    must(extract(photos, home / "honest"));
    std::printf("%lu entries came out in %.2f s\n", empty_files + 1, seconds_since(start));
    EXPECT_EQ(must(output_below(home / "honest")).entries, empty_files + 2) << "with their folder";

    const auto honest = bound_of(*must(list_archive_with_tar(photos)), 4096);
    std::printf("the honest listing bounds the output at %.1f MiB\n", static_cast<double>(honest.bytes) / (1 << 20));
    EXPECT_EQ(honest.declared, 64u << 10);

    const auto when = fs::last_write_time(photos);
    const auto bomb_mib = std::stoul(sized("64", "1434"));
    const auto bomb = hostile("swapped", home / "bomb.zip", {photos.native(), std::to_string(bomb_mib)});
    fs::copy_file(bomb, photos, fs::copy_options::overwrite_existing);
    fs::last_write_time(photos, when);
    EXPECT_LT(honest.bytes, bomb_mib << 20) << "the empty files give the zeros no room";
    const auto swapped = must(list_archive_with_tar(photos));
    ASSERT_FALSE(swapped->empty());
    EXPECT_EQ(swapped->front().name, "zeros.bin") << "the swapped archive is listed afresh";
    EXPECT_GE(bound_of(*swapped, 4096).declared, bomb_mib << 20) << "with its padding";
}

// Behind many empty entries a walk of what came out takes a while, and tar writes on meanwhile: what it writes is
// judged at every look, so a cut stream of zeros behind 20,000 empty files (990,000 and 4 GiB in the long run) stops
// within the stated margin past its bound, and on a small disk before the disk's floor. Their names are long in the
// everyday run, so that the room they take in their folder, which no walk may have counted yet when the zeros come,
// is megabytes.
TEST_F(HostileArchives, BehindManyEntriesARunStopsWithinItsMarginAndAboveTheFloor) {
    const auto empty_files = sized("20000", "990000");
    const auto cut =
        hostile("cut", home / "many.tar.zst", {sized("256", "4096"), "1", empty_files, "", sized("98", "7")});
    const auto bound = bound_of_archive(fs::file_size(cut)).bytes;
    auto start = std::chrono::steady_clock::now();
    auto said = failure_of(extract(cut, home / "out"));
    const auto written = size_after(said, "压缩包列不出内容，解压出的 ");
    std::printf(
        "behind %s empty files the zeros were stopped after %.2f s at %.1f MiB written, against a bound of "
        "%.1f MiB and a margin of %.1f MiB: %s\n",
        empty_files.c_str(), seconds_since(start), mib(written.bytes), mib(bound), mib(output_margin), said.c_str());
    EXPECT_LE(written.bytes, bound + output_margin + written.rounding);
    EXPECT_FALSE(path_exists_or_link(home / "out")) << "the folder that the run made went with what it wrote";

    SmallDisk disk(home / "disk", 48 << 20);
    TAVIK_NEED_SMALL_DISK(disk);
    const auto floor = room_of(disk.path()).value().floor();
    ASSERT_GT(bound, 48u << 20) << "the disk fills before the bound is met";
    start = std::chrono::steady_clock::now();
    std::optional<LeastRoom> watched(disk.path());
    said = failure_of(extract(cut, disk / "out"));
    const auto least = watched->least();
    watched.reset();
    std::printf("on a disk of 48 MiB it was stopped after %.2f s, %.2f MiB left at the least, its floor %.2f MiB: %s\n",
                seconds_since(start), mib(least), mib(floor), said.c_str());
    EXPECT_THAT(said, ::testing::HasSubstr("所在的磁盘快满了（只剩 "));
    EXPECT_GE(least, floor);
    EXPECT_FALSE(path_exists_or_link(disk / "out")) << "the folder that the run made went with what it wrote";
}

// The destination is moved away while tar writes in it: the run stops and says so, and what it wrote goes from the
// A listing past its bound, of entries or of their names' bytes, is known before bsdtar starts, which wrote a million
// files for a minute only to have them removed: it is refused before anything is written. The long run holds
// 1,000,001 entries; the everyday one 300,000 whose names add up past 64 MiB.
TEST_F(HostileArchives, AListingPastItsBoundIsRefusedBeforeAnythingIsWritten) {
    const auto count = sized("300000", "1000001");
    const auto many = hostile("many", home / "many.tar.zst", {count, sized("240", "1")});
    size_t reports = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto said = failure_of(extract(many, home / "out", {}, [&](const ArchiveProgress&) { ++reports; }));
    std::printf("%s entries were answered in %.2f s, after %zu progress reports: %s\n", count.c_str(),
                seconds_since(start), reports, said.c_str());
    EXPECT_EQ(said, "读不了这个压缩包: 条目超过 1000000 个，或名字合计超过 64 MiB，没有解出任何文件");
    EXPECT_EQ(reports, 0U) << "bsdtar never started";
    EXPECT_FALSE(path_exists_or_link(home / "out")) << "the folder that the run made went again";
}

// bsdtar ended well, yet what it wrote was not all there: another program took part of the staging folder away (5,000
// of 100,000 files were missing, and the answer was ok). Each listed entry is looked for once it has ended, and what
// is missing is told. A second extraction, whose folder of a name that the first placed as a link can't be merged,
// leaves that folder out, and says so too.
TEST_F(HostileArchives, AnExtractionAnswersOkOnlyWhenEveryListedEntryIsThere) {
    constexpr int photos = 2000;
    constexpr int every = 20;
    fs::create_directories(home / "src/photos");
    for (int n = 0; n < photos; ++n) std::ofstream(home / "src/photos" / fmt::format("{:05}.jpg", n)) << "photo";
    output_of("bsdtar", {"-cf", (home / "photos.tar").native(), "-C", (home / "src").native(), "photos"});
    size_t taken = 0;
    const auto take_some = [&](const ArchiveProgress& progress) {
        // The last report comes once bsdtar has ended well, before anything is placed.
        if (progress.total_entries == 0 || progress.done_entries < progress.total_entries) return;
        for (const auto& staging : fs::directory_iterator(home / "out")) {
            if (!staging.path().filename().native().starts_with(".tavik-extract")) continue;
            for (int n = 0; n < photos; n += every) {
                taken += fs::remove(staging.path() / "work/photos" / fmt::format("{:05}.jpg", n)) ? 1 : 0;
            }
        }
    };
    const auto said = failure_of(extract(home / "photos.tar", home / "out", {}, take_some));
    std::printf("%zu of %d files were taken from the staging folder once bsdtar had ended well: %s\n", taken, photos,
                said.c_str());
    EXPECT_EQ(taken, static_cast<size_t>(photos / every));
    EXPECT_THAT(said, ::testing::StartsWith("解压没有全部完成：photos/"));
    EXPECT_THAT(said, ::testing::EndsWith(fmt::format(" 等 {} 项 在 bsdtar 解完后不见了，没有解出；其余的已解到 {}",
                                                      photos / every, (home / "out").native())));
    EXPECT_EQ(names_in(home / "out/photos").size(), static_cast<size_t>(photos - photos / every));

    fs::create_directories(home / "elsewhere");
    fs::create_directories(home / "first");
    fs::create_directory_symlink(home / "elsewhere", home / "first/shared");
    output_of("bsdtar", {"-cf", (home / "first.tar").native(), "-C", (home / "first").native(), "shared"});
    home.write("second/shared/x.txt", "x");
    home.write("second/y.txt", "y");
    output_of("bsdtar", {"-cf", (home / "second.tar").native(), "-C", (home / "second").native(), "shared", "y.txt"});
    must(extract(home / "first.tar", home / "linked"));
    const auto through = failure_of(extract(home / "second.tar", home / "linked"));
    std::printf("a second extraction through the link that the first placed: %s\n", through.c_str());
    EXPECT_EQ(through,
              fmt::format("解压没有全部完成：shared 在目标文件夹里已有同名的，没有覆盖，也没有解出；其余的已解到 {}",
                          (home / "linked").native()));
    EXPECT_EQ(home.read("linked/y.txt"), "y");
    EXPECT_EQ(names_in(home / "elsewhere"), std::vector<std::string>{});
}

// What the system says of a file it won't open is English ("Permission denied (os error 13)"): an archive or a pack
// that may not be read is told in our words.
TEST_F(HostileArchives, AFileThatMayNotBeReadIsToldInOurWords) {
    const auto archive = hostile("zeros", home / "shut.zip", {"1"});
    fs::permissions(archive, fs::perms::none);
    const auto said = failure_of(without_file_rights([&] { return list_archive_entries(archive); }));
    std::printf("an archive that may not be read: %s\n", said.c_str());
    EXPECT_EQ(said, fmt::format("参数无效: 读不了 {}: 没有权限", archive.native()));
}

// folder where it went.
TEST_F(HostileArchives, ADestinationMovedDuringTheRunKeepsNothingOfIt) {
    const auto large = hostile("zeros", home / "large.zip", {sized("64", "500")});
    fs::create_directories(home / "chosen");
    const auto move_it = [first = true, this](const ArchiveProgress&) mutable {
        if (std::exchange(first, false)) fs::rename(home / "chosen", home / "moved");
    };
    const auto start = std::chrono::steady_clock::now();
    const auto said = failure_of(extract(large, home / "chosen", {}, move_it));
    uint64_t left = 0;
    for (const auto& entry : fs::recursive_directory_iterator(home / "moved")) {
        if (entry.is_regular_file()) left += entry.file_size();
    }
    std::printf("moved as tar began, the run answered in %.2f s and left %ju bytes in the moved folder: %s\n",
                seconds_since(start), static_cast<uintmax_t>(left), said.c_str());
    EXPECT_EQ(said,
              fmt::format("解压时目标文件夹 {} 被移走了，已停止解压，解出的部分已删除", (home / "chosen").native()));
    EXPECT_EQ(names_in(home / "moved"), std::vector<std::string>{});
    EXPECT_FALSE(path_exists_or_link(home / "chosen"));
}

// What tar says of an entry comes after its name on the same line: it is the person's to read, and the entry it gave
// up on leaves no part of itself. A name tar can only warn of comes out all the same, and a destination that is a
// link to a folder is that folder.
TEST_F(HostileArchives, WhatTarSaysOfAnEntryIsToldAndItsPartGoes) {
    const auto liar = hostile("liar", home / "liar.zip", {sized("64", "6144"), std::to_string(1 << 20)});
    auto start = std::chrono::steady_clock::now();
    const auto said = failure_of(extract(liar, home / "out"));
    std::printf("the zip that says 1 MiB and holds more answered in %.2f s: %s\n", seconds_since(start), said.c_str());
    EXPECT_THAT(said, ::testing::StartsWith(fmt::format(
                          "解压没有全部完成：0 项已解到 {}；small.bin 没有解完整（压缩包里的数据比它记下的大小多，"
                          "可能是损坏或恶意的压缩包），解出的半截文件已删除。",
                          (home / "out").native())));
    EXPECT_THAT(said, ::testing::Not(::testing::HasSubstr("Too much data")));
    EXPECT_EQ(names_in(home / "out"), std::vector<std::string>{}) << "no partial file is kept";

    const auto names = hostile("unconverted", home / "names.tar");
    must(extract(names, home / "names"));
    for (const auto* name : {"\xB1\xA8\xB8\xE6.txt", "\xFF.txt"}) EXPECT_EQ(home.read(fs::path("names") / name), name);
    EXPECT_EQ(home.read("names/plain.txt"), "plain\n");

    fs::create_directories(home / "real");
    fs::create_symlink(home / "real", home / "link");
    must(extract(names, home / "link"));
    EXPECT_EQ(home.read("real/plain.txt"), "plain\n");
    EXPECT_TRUE(fs::is_symlink(home / "link"));
}

// bsdtar refuses to write an entry through a link that the archive made, and ends its words with the system's word for
// no error: the person is told what was refused and that nothing of it was written.
TEST_F(HostileArchives, AnEntryWrittenThroughALinkIsToldAsRefused) {
    fs::create_directories(home / "elsewhere");
    const auto archive = hostile("through-link", home / "photos.tar", {(home / "elsewhere").native()});
    const auto said = failure_of(extract(archive, home / "out"));
    std::printf("%s\n", said.c_str());
    EXPECT_THAT(said, ::testing::StartsWith(fmt::format(
                          "解压没有全部完成：2 项已解到 {}；proj/link/x.txt 的路径经过压缩包里的符号链接，bsdtar "
                          "拒绝经链接写入，没有解出。",
                          (home / "out").native())));
    EXPECT_THAT(said, ::testing::Not(::testing::HasSubstr("Cannot extract")));
    EXPECT_THAT(said, ::testing::Not(::testing::HasSubstr("Success")));
    EXPECT_EQ(home.read("out/proj/readme.txt"), "holiday photos\n");
    EXPECT_EQ(names_in(home / "elsewhere"), std::vector<std::string>{});
}

// A destination that is no folder, or a link that leads nowhere, is told in our words, and nothing is made. A run that
// fails takes away the folders it made on the way to its destination, and only those.
TEST_F(HostileArchives, ADestinationThatIsNoFolderIsToldAndAFailedRunTakesAwayTheFoldersItMade) {
    const auto archive = hostile("linked", home / "photos.tar.xz", {".bashrc"});
    const auto file = home.write("file.txt", "mine\n");
    fs::create_symlink(file, home / "to-file");
    fs::create_symlink(home / "nowhere", home / "dangling");
    const struct {
        fs::path dest;
        std::string said;
    } cases[] = {
        {home / "to-file", fmt::format("{} 不是文件夹，解不到那里", (home / "to-file").native())},
        {home / "dangling",
         fmt::format("{} 是一个失效的链接（它指向的地方不存在），解不到那里", (home / "dangling").native())},
        {home / "file.txt/out", fmt::format("{} 不是文件夹，解不到那里", file.native())},
    };
    for (const auto& [dest, words] : cases) {
        SCOPED_TRACE(dest.native());
        EXPECT_EQ(failure_of(extract(archive, dest)), words);
    }
    EXPECT_EQ(home.read("file.txt"), "mine\n");

    // A folder that its rights keep shut, or keep from being written in, is told in the words of our other errors.
    const auto honest = hostile("zeros", home / "honest.zip", {"1"});
    const struct {
        fs::perms rights;
        std::string said;
    } shut[] = {
        {fs::perms::none, "打不开解压的目标文件夹 {}: 没有权限"},
        {fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
             fs::perms::others_read | fs::perms::others_exec,
         "建目录失败 {}: 没有权限"},
    };
    for (const auto& [rights, words] : shut) {
        const auto dest = home / fmt::format("shut-{:o}", static_cast<unsigned>(rights));
        fs::create_directories(dest);
        fs::permissions(dest, rights);
        const auto said = failure_of(without_file_rights([&] { return extract(honest, dest); }));
        std::printf("a folder of mode %o: %s\n", static_cast<unsigned>(rights), said.c_str());
        EXPECT_EQ(said, fmt::format(fmt::runtime(words), dest.native()));
        fs::permissions(dest, fs::perms::owner_all);
        EXPECT_EQ(names_in(dest), std::vector<std::string>{});
    }
    EXPECT_FALSE(path_exists_or_link(home / "nowhere"));

    const auto refused = ::testing::StartsWith("压缩包里的硬链接 proj/x 指向包里没有的 .bashrc");
    EXPECT_THAT(failure_of(extract(archive, home / "new/a/b")), refused);
    EXPECT_FALSE(path_exists_or_link(home / "new"));
    fs::create_directories(home / "kept");
    EXPECT_THAT(failure_of(extract(archive, home / "kept/sub")), refused);
    EXPECT_EQ(names_in(home / "kept"), std::vector<std::string>{});
}

// Deeper than the descriptors the process may hold, and its path twice the longest that the system takes: the tree
// comes out, comes out again into itself (its file kept out, as that name is taken), and a run stopped down there
// leaves nothing behind.
TEST_F(HostileArchives, TreesDeeperThanTheDescriptorLimitComeOutOrGoWhole) {
    const auto deep = hostile("deep", home / "deep.zip", {"2100"});
    const auto cut = hostile("cut", home / "deep.tar.zst", {"64", "2100"});
    const FewDescriptors few(256);
    const auto before = resident_bytes();
    reset_peak_resident();
    for (const auto* round : {"came out", "came out into itself"}) {
        const auto start = std::chrono::steady_clock::now();
        const auto extracted = extract(deep, home / "out");
        if (round == std::string_view("came out")) {
            EXPECT_TRUE(extracted) << extracted.error().text;
        } else {
            EXPECT_THAT(
                failure_of(extracted),
                ::testing::StartsWith("解压没有全部完成：dir/dir/dir/…（2095 层）…/dir/dir/bottom.txt 在目标文件夹里"
                                      "已有同名的，没有覆盖，也没有解出"));
        }
        std::printf("2,100 folders deep %s in %.2f s, the resident set growing by %.1f MiB at most\n", round,
                    seconds_since(start),
                    static_cast<double>(saturating_sub(peak_resident_bytes(), before)) / (1 << 20));
        EXPECT_EQ(names_in(home / "out"), std::vector<std::string>{"dir"});
        EXPECT_EQ(must(output_below(home / "out")).entries, 2'101);
    }
    EXPECT_LT(saturating_sub(peak_resident_bytes(), before), 16 << 20);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_THAT(failure_of(extract(cut, home / "stopped")), ::testing::StartsWith("压缩包列不出内容"));
    std::printf("the cut one 2,100 folders deep was stopped and removed in %.2f s\n", seconds_since(start));
    EXPECT_FALSE(path_exists_or_link(home / "stopped")) << "the folder that the run made went with what it wrote";
}

// A tar has no cap on a name's length: one file 8,400 folders deep is a tar of 34 KB (32,000 and 131 KB in the long
// run, which cost 1,974 MiB and 28.5 s when the check that nothing unlisted came out held every ancestor's whole
// path). What an extraction holds grows with what the names hold, not with the square of their depth.
TEST_F(HostileArchives, ADeepTreeCostsWhatItsNamesHold) {
    const auto depth = std::stoul(sized("8400", "32000"));
    const auto deep = hostile("deep-tar", home / "deep.tar", {std::to_string(depth)});
    const auto name_bytes = must(list_archive_with_tar(deep))->front().name.size();
    const auto before = resident_bytes();
    reset_peak_resident();
    const auto start = std::chrono::steady_clock::now();
    must(extract(deep, home / "out"));
    const auto took = seconds_since(start);
    const auto grown = saturating_sub(peak_resident_bytes(), before);
    std::printf(
        "a tar of %ju bytes, one file %lu folders deep (a name of %zu bytes), came out in %.2f s, the resident "
        "set growing by %.1f MiB at most\n",
        static_cast<uintmax_t>(fs::file_size(deep)), depth, name_bytes, took, mib(grown));
    EXPECT_EQ(must(output_below(home / "out")).entries, depth + 1);
    // The walks, the move into place and the names' tree each hold a few words for each folder on the way down.
    const uint64_t allowed = (4 << 20) + 64 * name_bytes;
    EXPECT_LT(grown, allowed) << "of at most " << mib(allowed) << " MiB";
}

/// Holds the first read of a file by an extracting tar until it goes, so that the run can't end before the test has
/// done with it, however fast the machine: fanotify's permission events, which need the rights that a small disk
/// needs. Every other read is let through at once.
class HeldReads {
public:
    explicit HeldReads(const fs::path& file) {
        notify_ = UniqueFd(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE));
        if (!notify_ || ::fanotify_mark(notify_.get(), FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, file.c_str()) != 0) {
            refusal_ = std::strerror(errno);
            return;
        }
        answering_ = std::jthread([this](std::stop_token stop) { answer(stop); });
    }
    /// Closing lets every read that waits go on.
    ~HeldReads() { answering_ = {}; }
    HeldReads(const HeldReads&) = delete;

    const std::string& refusal() const { return refusal_; }
    pid_t held() const { return held_.load(); }

private:
    void answer(const std::stop_token& stop) {
        std::vector<UniqueFd> waiting;
        alignas(fanotify_event_metadata) char buffer[4096];
        while (!stop.stop_requested()) {
            pollfd ready{notify_.get(), POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0) continue;
            const auto length = ::read(notify_.get(), buffer, sizeof buffer);
            auto* event = reinterpret_cast<const fanotify_event_metadata*>(buffer);
            for (auto left = length; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
                UniqueFd file(event->fd);
                if (held_ == 0 && extracts(event->pid)) {
                    held_ = event->pid;
                    waiting.push_back(std::move(file));
                    continue;
                }
                const fanotify_response allow{event->fd, FAN_ALLOW};
                (void)::write(notify_.get(), &allow, sizeof allow);
            }
        }
        for (const auto& file : waiting) {
            const fanotify_response allow{file.get(), FAN_ALLOW};
            (void)::write(notify_.get(), &allow, sizeof allow);
        }
    }

    static bool extracts(pid_t process) {
        const auto line = read_file(fmt::format("/proc/{}/cmdline", process)).value_or("");
        const auto args = split(line, std::string_view("\0", 1));
        return !args.empty() && args[0].ends_with("bsdtar") && std::find(args.begin(), args.end(), "-x") != args.end();
    }

    UniqueFd notify_;
    std::string refusal_;
    std::atomic<pid_t> held_ = 0;
    std::jthread answering_;
};

struct RunningExtraction {
    explicit RunningExtraction(fs::path archive) : archive(std::move(archive)), reads(this->archive) {
        register_archive_commands(harness.table, events, StagingRecords());
        sent_listening = events.emitted.connect([this](const Event& event) {
            if (event.name != "archive://progress" || progressed) return;
            // Its read held, the run lasts until it is stopped, however fast the machine; stopped, tar no longer
            // reads its signals either.
            EXPECT_TRUE(eventually([this] { return reads.held() != 0; }));
            ::kill(reads.held(), SIGSTOP);
            progressed = true;
        });
    }

    CommandHarness harness;
    Events events;
    fs::path archive;
    HeldReads reads;
    std::atomic<bool> progressed = false;
    Connection sent_listening;
};

// Closing the program stops the pool's tasks; neither that nor the page's cancel may wait for tar, even one that
// no longer reads its signals.
TEST_F(HostileArchives, ARunStopsWhenItsPageCancelsItOrTheProgramExits) {
    const auto large = hostile("zeros", home / "large.zip", {"1"});
    for (const bool exiting : {false, true}) {
        SCOPED_TRACE(exiting ? "exit" : "cancel");
        const auto out = home / (exiting ? "exit" : "cancel");
        RunningExtraction running(large);
        if (!running.reads.refusal().empty())
            GTEST_SKIP() << "no fanotify (it needs root): " << running.reads.refusal();
        auto answer = std::async(std::launch::async, [&] {
            return running.harness.failure(
                "archive_extract_to", {{"path", running.archive.native()}, {"dest", out.native()}, {"token", "t"}});
        });
        ASSERT_TRUE(
            eventually([&] { return running.progressed.load() || answer.wait_for(0s) == std::future_status::ready; }));
        ASSERT_TRUE(running.progressed) << answer.get();
        const auto start = std::chrono::steady_clock::now();
        finishes_within(5s, [&] {
            if (exiting) {
                running.harness.pool.stop();
            } else {
                EXPECT_EQ(running.harness.call("archive_cancel", {{"token", "t"}}), true);
            }
            return answer.wait(), 0;
        });
        std::printf("%s: tar %d, held at its first read and stopped, was ended and the run answered in %.2f s\n",
                    exiting ? "exit" : "cancel", running.reads.held(), seconds_since(start));
        EXPECT_THAT(answer.get(), ::testing::HasSubstr("已取消"));
        EXPECT_FALSE(path_exists_or_link(out)) << "what the run wrote went with it";
        EXPECT_EQ(own_tar(), std::nullopt) << "tar went with it";
    }
}

}  // namespace
}  // namespace tavik::test
