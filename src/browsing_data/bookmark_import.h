#pragma once

#include <map>

#include "browsing_data/favicons.h"
#include "browsing_data/favorites.h"

// What both imports read their source into, and the merge of it into the favorites without duplicates.
namespace tavik::browsing_data {

/// Folders nested deeper than this keep their contents in the folder at this depth: a hostile file must not
/// exhaust the stack of whoever walks or frees the tree.
inline constexpr size_t deepest_bookmark_folder = 100;

/// More web addresses and folders than this in one source are no one's favorites: such a source is refused whole,
/// which bounds what an import holds, writes and answers.
inline constexpr size_t most_imported_bookmarks = 100'000;

/// What an import says of a source past that bound.
Failure too_many_bookmarks();

struct BookmarkNode {
    bool folder = false;
    std::string name;
    std::string url;
    std::optional<int64_t> date_added;
    std::vector<BookmarkNode> children;

    friend bool operator==(const BookmarkNode&, const BookmarkNode&) = default;
};

struct ImportSource {
    std::vector<BookmarkNode> bar;
    std::vector<BookmarkNode> other;
    /// Page address to that page's icon bytes.
    std::map<std::string, std::string> icons;
};

struct FavoriteImportReport {
    uint32_t added_urls = 0;
    uint32_t added_folders = 0;
    uint32_t skipped = 0;
    uint32_t unsupported = 0;
    uint32_t icons = 0;
};
TAVIK_RECORD(FavoriteImportReport, added_urls, added_folders, skipped, unsupported, icons)

/// What both imports answer, {report, all}: `all` is every favorite as `Favorites::list` reads them afterwards.
Result<Json> favorite_imported(const FavoriteImportReport& report, const Favorites& favorites);

/// Adds what is new under each parent, merging folders of the same name, then stores the source's icons.
Result<FavoriteImportReport> import_favorite_tree(Favorites& favorites, FaviconStore& icons,
                                                  const ImportSource& source);

/// Stores icons of page addresses under their hosts and sites where none is stored yet; how many hosts got one.
Result<uint32_t> store_imported_icons(FaviconStore& icons, const std::map<std::string, std::string>& pages,
                                      int64_t now);

/// Web-address nodes at any depth whose address is http or https.
uint32_t count_web_addresses(const std::vector<BookmarkNode>& nodes);
/// The trimmed http and https addresses of every web-address node, in tree order.
std::vector<std::string> web_addresses(const std::vector<BookmarkNode>& nodes);

}  // namespace tavik::browsing_data
