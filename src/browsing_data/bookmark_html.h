#pragma once

#include "browsing_data/bookmark_import.h"

// The bookmark HTML file that desktop browsers read and write.
namespace tavik::browsing_data {

/// Files beyond 32 MiB are not bookmark files.
inline constexpr uintmax_t largest_bookmark_file = 32 * 1024 * 1024;

/// A tolerant scan: unknown tags are passed over, unclosed lists close at the end. `text` is UTF-8. Fails only on a
/// file of more than `most_imported_bookmarks` links and folders.
Result<ImportSource> parse_bookmarks_html(std::string_view text);

/// The favorites as a file, the bar as the toolbar folder titled `bar_title`.
std::string bookmarks_html(const std::vector<Favorite>& favorites, const IconAddresses& icons,
                           std::string_view bar_title, int64_t now);

std::string decode_html_entities(std::string_view text);
std::string escape_html_text(std::string_view text);
std::string escape_html_attr(std::string_view text);

}  // namespace tavik::browsing_data
