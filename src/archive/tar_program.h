#pragma once

#include <string>
#include <vector>

#include "base/child_run.h"
#include "base/record.h"

// The system's bsdtar, always as a child with separate arguments and never through a shell. Listings are read under
// C.UTF-8, since under C bsdtar escapes every byte beyond ASCII and garbles the names of ZIP entries.
namespace tavik::archive {

/// What the installed program can do, learnt once per process.
struct ArchiveSupport {
    std::optional<std::string> tool;
    std::optional<std::string> version;
    std::vector<std::string> read;
    std::vector<std::string> write;
};
TAVIK_RECORD(ArchiveSupport, tool, version, read, write)

const ArchiveSupport& archive_support_get();

/// The tool's path, or the failure that every archive operation begins with when there is none.
Result<fs::path> tar_program_path();

/// A run of the tool with these arguments, in the environment that its output is read in.
ProcessSpec tar_command(const fs::path& tool, std::vector<std::string> args);

/// Output is UTF-8 under C.UTF-8; anything else is shown with replacement characters.
std::string decode_console_output(std::string_view bytes);

/// Why a run failed, from what it said, or its status when it said nothing.
std::string tar_failure_text(const ExitStatus& status, std::string_view error_text);
/// Why tar failed, in words a person reads: the system's refusal that tar's own English names (a full disk, a
/// folder without rights), else that tar did not end well. Its own words are for the log.
std::string tar_failure_in_our_words(std::string_view said);

/// A name as an argument that tar can't take for an option or for `@archive`. Strip the prefix again with
/// `strip_dot_slash`, which leaves link targets alone.
std::string as_member_argument(std::string_view name);
inline constexpr std::string_view strip_dot_slash = ",^\\./,,S";

/// A streamed run's end: a failure worded with the label, such as "打包目录", and what the run said.
Status tar_outcome(std::string_view label, const ChildOutcome& outcome);

/// The support record as learnt from a given program; for the tests, which try other programs.
ArchiveSupport detect_archive_support(const std::optional<fs::path>& tool);

}  // namespace tavik::archive
