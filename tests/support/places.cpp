/*
 * Finds and makes the files that tests work on, and passes sanitizer options to child processes.
 * Children that get sanitizer_environment() write their reports into one temporary folder, which
 * child_sanitizer_reports() then empties into strings, so each report is handed out once. File
 * helpers go through must(), which turns a failure into an exception.
 */
#include "support/places.h"

#include <array>

#include "support/patience.h"
#include "support/results.h"

namespace tavik::test {

fs::path source_path(const fs::path& relative) {
    return TAVIK_SOURCE_DIR / relative;
}

fs::path program_path(std::string_view name) {
    return fs::path(TAVIK_BIN_DIR) / name;
}

int slowness() {
    return TAVIK_TEST_SLOWNESS;
}

namespace {

constexpr std::array sanitizer_variables{"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"};

// Children write what they find here: their standard error is often a pipe that no test shows.
const fs::path& child_reports_folder() {
    // Made on first use and kept until the process exits, so every child and every later
    // collection share the same folder.
    static const auto folder = must(TempFolder::create("tavik-sanitizers"));
    return folder.path();
}

}  // namespace

EnvironmentPairs sanitizer_environment() {
    EnvironmentPairs environment;
    for (const auto* name : sanitizer_variables) {
        if (auto value = environment_variable(name)) {
            // The added option comes after those already set: "halt_on_error=1" becomes
            // "halt_on_error=1:log_path=<folder>/child". The sanitizer runtime appends the process
            // id to that path, so children don't overwrite each other's reports.
            environment.emplace_back(name, fmt::format("{}:log_path={}", *value, child_reports_folder() / "child"));
        }
    }
    // GLib's own allocator hands memory between threads under locks that ThreadSanitizer can't see; the children take
    // the plain allocator that the tsan run sets, as the tests do.
    if (auto slices = environment_variable("G_SLICE")) environment.emplace_back("G_SLICE", *slices);
    return environment;
}

std::vector<std::string> child_sanitizer_reports() {
    // Returning here keeps a run without sanitizer options from creating the reports folder at
    // all.
    if (std::ranges::none_of(sanitizer_variables, [](auto name) { return environment_variable(name).has_value(); }))
        return {};
    std::vector<std::string> reports;
    for (const auto& file : must(list_folder(child_reports_folder()))) {
        reports.push_back(must(read_file(file)));
        fs::remove(file);
    }
    return reports;
}

TempHome::TempHome() : folder_(must(TempFolder::create("tavik-test"))) {}

fs::path TempHome::write(const fs::path& relative, std::string_view contents) const {
    const auto file = path() / relative;
    must(create_private_folders(file.parent_path()));
    must(write_file_atomically(file, contents));
    return file;
}

std::string TempHome::read(const fs::path& relative) const {
    return must(read_file(path() / relative));
}

mode_t mode_of(const fs::path& path) {
    // A symbolic link is followed, so the bits are those of its target.
    return static_cast<mode_t>(fs::status(path).permissions());
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    // Directory iteration has no fixed order, so a test could not compare the list without this.
    std::ranges::sort(names);
    return names;
}

std::set<std::string> files_below(const fs::path& folder) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files.insert(entry.path().string());
    }
    return files;
}

}  // namespace tavik::test
