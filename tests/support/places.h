#pragma once

#include <set>

#include "base/files.h"
#include "base/process.h"
#include "base/user_folders.h"

namespace tavik::test {

/// A file of the repository, such as a frozen sample.
fs::path source_path(const fs::path& relative);
/// One of the programs that were built.
fs::path program_path(std::string_view name);

/// The sanitizers' options of this test, for children that inherit nothing else. What the children find goes to
/// child_sanitizer_reports(); in a build without sanitizers, both are empty.
EnvironmentPairs sanitizer_environment();
/// Takes the reports that children have written so far.
std::vector<std::string> child_sanitizer_reports();

/// A home folder of the test's own.
class TempHome {
public:
    TempHome();

    const fs::path& path() const { return folder_.path(); }
    fs::path operator/(const fs::path& relative) const { return path() / relative; }
    UserFolders folders() const { return UserFolders::under(path()); }

    /// Writes a file, making its folders, and returns its path.
    fs::path write(const fs::path& relative, std::string_view contents) const;
    std::string read(const fs::path& relative) const;

private:
    TempFolder folder_;
};

/// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder);
/// The paths of the regular files anywhere below a folder.
std::set<std::string> files_below(const fs::path& folder);

/// The permission bits.
mode_t mode_of(const fs::path& path);

}  // namespace tavik::test
