#include <fcntl.h>

#include "base/text.h"
#include "browsing_data/bookmark_html.h"
#include "browsing_data/browsing_data.h"

namespace tavik::browsing_data {
namespace {

std::vector<ChromiumProfile> sorted(std::vector<ChromiumProfile> profiles) {
    std::sort(profiles.begin(), profiles.end(), [](const ChromiumProfile& a, const ChromiumProfile& b) {
        return std::tie(a.dir, a.name) < std::tie(b.dir, b.name);
    });
    return profiles;
}

/// The file's text is let go once it is read: the import holds only the tree from then on.
Result<ImportSource> read_bookmark_file(const fs::path& path) {
    auto file = TRY(open_file(path, O_RDONLY));
    const auto size = TRY(size_of(file));
    if (size > largest_bookmark_file) return invalid_input("文件太大，不像是书签文件");
    // Read into a buffer of the file's size, one byte more to see one that grew: no copy while it fills.
    std::string bytes(size + 1, '\0');
    bytes.resize(TRY(read_at(file, 0, bytes)));
    if (bytes.size() > largest_bookmark_file) return invalid_input("文件太大，不像是书签文件");
    // A file that is UTF-8 already is scanned as it was read, without a copy.
    if (!is_utf8(bytes)) bytes = to_utf8_lossy(bytes);
    return parse_bookmarks_html(bytes);
}

/// The file chooser gives a whole path; a relative one would be the program's own working folder.
Status check_bookmark_path(const fs::path& path) {
    if (!is_absolute_path(path.native())) return invalid_input("书签文件要给完整路径：{}", path.native());
    return {};
}

}  // namespace

Result<uint64_t> BrowsingData::export_html(const fs::path& path, std::string_view bar_title) {
    TRY(check_bookmark_path(path));
    const auto all = TRY(favorites.list());
    const auto addresses = TRY(icons.data_urls());
    const auto text = bookmarks_html(all, addresses, bar_title, favorites.now());
    // In one step: a failed export leaves the file that was there whole, never half written over.
    TRY(write_file_atomically(path, text));
    return static_cast<uint64_t>(
        std::count_if(all.begin(), all.end(), [](const Favorite& f) { return !f.is_folder(); }));
}

Result<Json> BrowsingData::import_html(const fs::path& path) {
    TRY(check_bookmark_path(path));
    auto source = TRY(read_bookmark_file(path));
    if (source.bar.empty() && source.other.empty())
        return invalid_input("没在这个文件里找到书签（需要浏览器导出的 HTML 书签文件）");
    const auto report = TRY(import_favorite_tree(favorites, icons, source));
    // Let go before the answer, which holds every favorite, is read.
    source = {};
    return favorite_imported(report, favorites);
}

std::vector<FavoriteSource> BrowsingData::sources() const {
    std::vector<FavoriteSource> found;
    for (const auto& browser : chromium_user_data_dirs(needs_.config_folder)) {
        if (!is_folder(browser.user_data)) continue;
        for (const auto& profile : sorted(list_chromium_profiles(browser.user_data))) {
            auto source = read_chromium_bookmarks(browser.user_data / profile.dir / "Bookmarks");
            if (!source) continue;
            const auto count = count_web_addresses(source->bar) + count_web_addresses(source->other);
            if (count == 0) continue;
            found.push_back({browser.key, profile.dir, profile.name, count});
        }
    }
    return found;
}

Result<Json> BrowsingData::import_source(const std::string& browser, const std::string& profile) {
    const auto browsers = chromium_user_data_dirs(needs_.config_folder);
    auto known =
        std::find_if(browsers.begin(), browsers.end(), [&](const auto& entry) { return entry.key == browser; });
    if (known == browsers.end()) return not_found("不支持的浏览器");
    const auto profiles = list_chromium_profiles(known->user_data);
    if (std::none_of(profiles.begin(), profiles.end(), [&](const auto& entry) { return entry.dir == profile; }))
        return not_found("找不到这个浏览器资料");
    const auto folder = known->user_data / profile;
    auto source = TRY(read_chromium_bookmarks(folder / "Bookmarks"));
    auto wanted = web_addresses(source.bar);
    for (auto& address : web_addresses(source.other)) wanted.push_back(std::move(address));
    for (auto& address : credential_site_addresses()) wanted.push_back(std::move(address));
    source.icons = read_profile_favicons(folder, wanted, needs_.temp_folder);
    const auto report = TRY(import_favorite_tree(favorites, icons, source));
    // Let go before the answer, which holds every favorite, is read.
    source = {};
    return favorite_imported(report, favorites);
}

Result<uint32_t> BrowsingData::fill_icons_from_browsers() {
    std::vector<std::string> addresses;
    if (auto all = favorites.list()) {
        for (auto& favorite : *all) {
            if (!favorite.is_folder()) addresses.push_back(std::move(favorite.url));
        }
    }
    for (auto& address : credential_site_addresses()) addresses.push_back(std::move(address));
    if (addresses.empty()) return 0;
    std::map<std::string, std::string> collected;
    for (const auto& browser : chromium_user_data_dirs(needs_.config_folder)) {
        if (!is_folder(browser.user_data)) continue;
        for (const auto& profile : list_chromium_profiles(browser.user_data)) {
            for (auto& [page, bytes] :
                 read_profile_favicons(browser.user_data / profile.dir, addresses, needs_.temp_folder)) {
                collected.try_emplace(page, std::move(bytes));
            }
        }
    }
    return store_imported_icons(icons, collected, favorites.now());
}

}  // namespace tavik::browsing_data
