// A staging note as a start finds it in the data folder, where anything may have written it: what it lets a sweep
// act on is one folder of one step with our prefix, under a path from the root of plain steps.
#include <cstdlib>

#include "base/staging_folders.h"
#include "fuzz.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    const auto named = noted_folder(input);
    if (!named) return;
    const auto& [parent, name] = *named;
    const auto& path = parent.native();
    const bool plain_parent = path.starts_with('/') && (path == "/" || parent.lexically_normal() == parent) &&
                              !path.ends_with("/.") && !path.ends_with("/..") && path.find("//") == std::string::npos &&
                              (path == "/" || !path.ends_with('/'));
    const bool one_step = name.starts_with(".tavik-") && name.find('/') == std::string::npos && name != "." &&
                          name != ".." && name.find('\0') == std::string::npos;
    if (!plain_parent || !one_step) std::abort();
}

}  // namespace tavik::fuzzing
