#pragma once

#include "base/clock.h"
#include "browser/extensions/records.h"

// A candidate extension turned into an unpacked folder, its manifest and its risk report.
namespace tavik::browser::extensions {

/// Unpacks into `<work folder>/ext`. Keeps no state between calls; the work folder is the caller's.
Result<ExtensionPackage> read_extension_package(const PackageInput& input, const fs::path& work_folder,
                                                std::string_view language, const Clock& clock);

/// The folder below the unpack folder that holds `manifest.json`.
Result<fs::path> find_extension_root(const fs::path& unpacked);

}  // namespace tavik::browser::extensions
