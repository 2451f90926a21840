// What an archive holds never lands in our own folders, where a start acts on the notes it finds.

#include <sys/stat.h>

#include "archive/extraction.h"
#include "base/encoding.h"
#include "base/process.h"
#include "base/staging_folders.h"
#include "base/text.h"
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

}  // namespace
}  // namespace tavik::test
