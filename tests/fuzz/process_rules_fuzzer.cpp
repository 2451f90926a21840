// What the access policy of a mounted folder reads: rule patterns typed by the user, matched against paths that any
// program can choose, the kernel's lines about a process whose name that process sets, and desktop entries.
#include "base/process.h"
#include "folder_lock/policy/occupancy.h"
#include "folder_lock/policy/process.h"
#include "folder_lock/policy/rules.h"
#include "fuzz.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    const auto split = input.find('\n');
    const auto pattern = input.substr(0, split);
    const auto path = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    (void)folder_lock::glob_match_path(pattern, path);
    (void)folder_lock::exe_file_name(path);
    (void)start_time_in_stat(input);
    (void)folder_lock::tgid_in_status(input);
    (void)folder_lock::desktop_entry_program(input);
    (void)folder_lock::mapped_files_inside(input, pattern);
}

}  // namespace tavik::fuzzing
