#pragma once

#include "browsing_data/bookmark_import.h"

// Favorites and icons of the Chromium-family browsers installed for this user, read and never written.
namespace tavik::browsing_data {

struct ChromiumBrowser {
    std::string key;
    fs::path user_data;
};

struct ChromiumProfile {
    std::string dir;
    std::string name;
};

struct FavoriteSource {
    std::string browser;
    std::string profile;
    std::string name;
    uint32_t url_count = 0;
};
TAVIK_RECORD(FavoriteSource, browser, profile, name, url_count)

/// The known browsers' user-data folders below the user's configuration folder, in a fixed order.
std::vector<ChromiumBrowser> chromium_user_data_dirs(const fs::path& config_folder);

/// The profiles that `Local State` lists; "Default" alone when it lists none.
std::vector<ChromiumProfile> list_chromium_profiles(const fs::path& user_data);

/// A `Bookmarks` file past this is no one's favorites, and is not read.
inline constexpr uint64_t largest_profile_bookmarks = 64 << 20;
Failure too_large_profile_file();

/// The bookmarks of a profile's `Bookmarks` file, read as it streams in pieces of `chunk_bytes`: neither the file nor
/// a document of it is held.
Result<ImportSource> read_chromium_bookmarks(const fs::path& file, size_t chunk_bytes = 1 << 20);
/// The same reading of a text already in memory.
Result<ImportSource> parse_chromium_bookmarks(std::string_view text);

/// An icon cache past this is not copied: the copy goes to the temporary folder.
inline constexpr uint64_t largest_profile_favicons = 128 << 20;

/// The icon bytes of each wanted page that the profile's icon cache has one for; empty on any failure. The cache is
/// read from a private copy in `temp_folder`, which goes again afterwards.
std::map<std::string, std::string> read_profile_favicons(const fs::path& profile, const std::vector<std::string>& pages,
                                                         const fs::path& temp_folder);

}  // namespace tavik::browsing_data
