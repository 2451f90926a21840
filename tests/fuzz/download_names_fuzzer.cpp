// The file name that a server or a page proposes for a download: whatever it says, the name stays in the download
// folder, shows itself and fits the file system.
#include <cstdlib>

#include "base/files.h"
#include "browser/downloads/naming.h"
#include "fuzz.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    const auto name = browser::download_file_name(input);
    const bool unsafe = name.empty() || names_no_file(name) || name.find('/') != std::string::npos ||
                        name.front() == '.' || name.size() > 255 ||
                        std::ranges::any_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    if (unsafe) std::abort();
}

}  // namespace tavik::fuzzing
