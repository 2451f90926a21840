#include "support/places.h"

#include "support/results.h"

namespace tavik::test {

fs::path source_path(const fs::path& relative) {
    return TAVIK_SOURCE_DIR / relative;
}

fs::path program_path(std::string_view name) {
    return fs::path(TAVIK_BIN_DIR) / name;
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
    return static_cast<mode_t>(fs::status(path).permissions());
}

}  // namespace tavik::test
