// What an archive holds never lands in our own folders, where a start acts on the notes it finds.

#include <sys/mount.h>
#include <sys/stat.h>

#include <cstring>

#include "archive/extraction.h"
#include "base/encoding.h"
#include "base/process.h"
#include "base/staging_folders.h"
#include "base/text.h"
#include "support/file_rights.h"
#include "support/places.h"
#include "support/results.h"

namespace tavik::test {
namespace {

using namespace archive;

struct stat identity_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

/// A staging note of a run that died, as an archive carries it, naming the person's folder.
std::string note_naming(const fs::path& folder) {
    const auto boot = std::string(trim(must(read_file("/proc/sys/kernel/random/boot_id"))));
    const auto parent = identity_of(folder.parent_path());
    const auto named = identity_of(folder);
    return dump_json({{"pid", 4000002},
                      {"started", 1},
                      {"boot", boot},
                      {"parent", hex_encode(folder.parent_path().native())},
                      {"parent_device", parent.st_dev},
                      {"parent_inode", parent.st_ino},
                      {"name", folder.filename().native()},
                      {"device", named.st_dev},
                      {"inode", named.st_ino}});
}

TEST(OwnFolders, AnArchiveExtractedIntoTheHomeWritesNothingIntoOurDataFolder) {
    const TempHome home;
    const auto folders = home.folders();
    // As the running program has it.
    home.write(folders.app_data().lexically_relative(home.path()) / "app.db", "the vault");
    const StagingRecords records(folders.app_data() / "staging", {folders.app_data(), folders.app_home()});
    home.write("Documents/report.txt", "the person's");
    const auto carried = fs::path(".local/share/com.brontex.tavik/staging/4000002-Documents.json");
    home.write(fs::path("src") / carried, note_naming(home / "Documents"));
    must(run_process({.program = "bsdtar",
                      .args = {"-cf", (home / "notes.tar").string(), "-C", (home / "src").string(), ".local"}}));

    auto reporter = ArchiveProgressReporter({}, "extract");
    const auto into_home = extract_with_tar(home / "notes.tar", home.path(), reporter, {}, records);
    const bool placed = path_exists(home / carried);
    const auto swept = records.sweep();
    const bool kept = path_exists(home / "Documents/report.txt");
    std::printf("an archive holding a note, extracted into the home: %s; note %s our data folder; Documents %s\n",
                into_home ? "ok" : into_home.error().text.c_str(), placed ? "placed in" : "not in",
                kept ? "kept" : "deleted by the next sweep");
    EXPECT_FALSE(into_home);
    EXPECT_FALSE(placed);
    EXPECT_TRUE(kept);
    EXPECT_EQ(swept.removed, std::vector<fs::path>{});

    // Nor into the data folder itself, or through a link to it.
    fs::create_directory_symlink(folders.app_data(), home / "link");
    for (const auto& dest : {folders.app_data() / "unpacked", home / "link/unpacked"}) {
        const auto into_ours = extract_with_tar(home / "notes.tar", dest, reporter, {}, records);
        EXPECT_THAT(failure_of(into_ours), testing::HasSubstr("不能解压到 Tavik 自身的数据目录里")) << dest;
        EXPECT_FALSE(path_exists_or_link(folders.app_data() / "unpacked")) << dest;
    }
}

// A destination typed through a folder that doesn't stand yet and then ".." leads where the kernel takes it once that
// folder is made: into our folders it is refused, as they are when named plainly, and the folder made goes again. A
// bind mount of a folder of ours is ours too, and a folder that may be passed but not read above an honest
// destination is no reason to refuse it.
TEST(OwnFolders, ADestinationIsJudgedAsTheFolderItLeadsTo) {
    const TempHome home;
    const auto folders = home.folders();
    const auto data = folders.app_data().lexically_relative(home.path());
    home.write(data / "app.db", "the vault");
    home.write(data / "logs/tavik.log", "");
    fs::create_directories(folders.app_home());
    const StagingRecords records(folders.app_data() / "staging", {folders.app_data(), folders.app_home()});
    fs::create_directories(records.folder());
    home.write("src/planted.txt", "planted");
    must(run_process({.program = "bsdtar",
                      .args = {"-cf", (home / "planted.tar").string(), "-C", (home / "src").string(), "planted.txt"}}));
    std::vector<fs::path> dests = {home / "Nope/.." / data, home / "Nope/.." / data / "staging",
                                   home / "Nope/../.com.brontex.tavik"};
    fs::create_directories(home / "mounted");
    if (::mount((folders.app_data() / "logs").c_str(), (home / "mounted").c_str(), nullptr, MS_BIND, nullptr) == 0) {
        dests.push_back(home / "mounted");
    } else {
        std::printf("no bind mount (it takes root): %s\n", std::strerror(errno));
    }
    auto reporter = ArchiveProgressReporter({}, "extract");
    for (const auto& dest : dests) {
        SCOPED_TRACE(dest.native());
        const auto into = extract_with_tar(home / "planted.tar", dest, reporter, {}, records);
        std::printf("extracted into %s: %s\n", dest.c_str(), into ? "ok" : into.error().text.c_str());
        EXPECT_THAT(failure_of(into), testing::HasSubstr("不能解压到 Tavik 自身的数据目录里"));
        EXPECT_FALSE(path_exists_or_link(home / "Nope")) << "the folder made on the way goes again";
    }
    for (const auto& folder : {folders.app_data(), records.folder(), folders.app_home(), folders.app_data() / "logs"}) {
        EXPECT_FALSE(path_exists_or_link(folder / "planted.txt")) << folder;
    }
    ::umount2((home / "mounted").c_str(), MNT_DETACH);

    fs::create_directories(home / "shut/open");
    fs::permissions(home / "shut", fs::perms(0311));
    const auto honest = without_file_rights(
        [&] { return extract_with_tar(home / "planted.tar", home / "shut/open", reporter, {}, records); });
    std::printf("extracted below a folder of mode 0311: %s\n", honest ? "ok" : honest.error().text.c_str());
    fs::permissions(home / "shut", fs::perms::owner_all);
    EXPECT_TRUE(honest) << honest.error().text;
    EXPECT_EQ(home.read("shut/open/planted.txt"), "planted");
}

}  // namespace
}  // namespace tavik::test
