#pragma once

#include "browser/extensions/package_bytes.h"

// What a ZIP archive's end records and central directory declare, judged before the archive reader opens it: that
// reader builds a record for every entry and every extra field of the directory at once, many times what the file
// holds of them.
namespace tavik::browser::extensions {

/// Refuses an archive of more entries than a package may hold, or whose directory holds more extra fields than
/// real archives carry, looking at every end record that the archive reader might take.
Status check_archive_directory(const PackageBytes& package, uint64_t offset);

}  // namespace tavik::browser::extensions
