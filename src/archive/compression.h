#pragma once

#include "archive/tracked_run.h"

namespace tavik::archive {

enum class ArchiveFormat { Zip, SevenZip, TarGz, TarXz, TarBz2, TarZst, Tar };
std::string_view format_word(ArchiveFormat format);

/// Nothing or an empty text is zip.
Result<ArchiveFormat> parse_archive_format(const std::optional<std::string>& text);
/// By the longest word that ends the file name after a dot.
Result<ArchiveFormat> archive_format_from_name(const fs::path& target);
Status ensure_format_writable(ArchiveFormat format);
/// A free name beside the first source.
Result<fs::path> compress_target_beside(const std::vector<fs::path>& sources, ArchiveFormat format);

/// Each source is stored under its last component. `measure` walks the sources first, for totals. The run is stopped
/// before the disk's floor and its target removed; what it says of the disk names `shown_folder`, the target's folder
/// when empty. It is stopped the same way, with its failure, when `wanted` fails at a look.
Status compress_with_tar(const std::vector<fs::path>& sources, const fs::path& target,
                         ArchiveProgressReporter& reporter, bool measure, std::stop_token stop = {},
                         const fs::path& shown_folder = {}, const std::function<Status()>& wanted = {});

}  // namespace tavik::archive
