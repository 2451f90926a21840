#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/record.h"
#include "platform/session.h"

namespace tavik::desktop {

inline constexpr std::string_view autostart_argument = "--autostart";
inline constexpr size_t max_request_paths = 500;

/// Web links, and local documents as file URLs.
struct ExternalOpen {
    std::vector<std::string> urls;
    std::vector<std::string> files;

    bool empty() const { return urls.empty() && files.empty(); }
};
TAVIK_RECORD(ExternalOpen, urls, files)

enum class ShellVerb { Encrypt, Decrypt, Pack, OpenPack, Compress, CompressAs, ExtractHere, ExtractTo };
TAVIK_ENUM(ShellVerb, "encrypt", "decrypt", "pack", "open-pack", "compress", "compress-as", "extract-here",
           "extract-to")

enum class ArchiveFormat { Zip, SevenZip, TarGz, TarXz, Tar };
TAVIK_ENUM(ArchiveFormat, "zip", "7z", "tar.gz", "tar.xz", "tar")

/// What a file manager wants done with some files.
struct ShellRequest {
    ShellVerb verb{};
    std::optional<ArchiveFormat> format;
    std::vector<std::string> paths;  ///< Absolute.
    bool truncated = false;
    /// The page asks before it acts.
    bool confirm = false;
};
TAVIK_RECORD(ShellRequest, verb, format, paths, truncated, confirm)

ExternalOpen parse_external_open(const platform::Launch& launch);
std::optional<ShellRequest> parse_shell_request(const platform::Launch& launch);
bool started_with_autostart_arg(const platform::Launch& launch);

}  // namespace tavik::desktop
