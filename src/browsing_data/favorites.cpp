/*
 * Keeps the favorites tree in one table, where each row names its parent and its place among the
 * siblings. Changes that touch several rows run in one transaction, so a failure can't leave half
 * a move or half a removal. Adding puts a row behind its siblings, while moving and removing
 * renumber the folders concerned from 0. The public changes end by reading the whole list again,
 * so the caller gets the state after the change.
 */
#include "browsing_data/favorites.h"

#include "base/random.h"
#include "base/text.h"

namespace tavik::browsing_data {
namespace {

// The order matters: insert binds its eight placeholders in this order, and rows are read back
// into the fields in the same one.
constexpr std::string_view columns = "id, parent_id, kind, title, url, position, created_at, updated_at";
const std::string all_in_order =
    fmt::format("SELECT {} FROM browser_favorites ORDER BY parent_id, position, created_at", columns);

// Both list forms and get read through here, so an unknown stored kind looks the same to every
// caller.
Favorite read_favorite(store::Row& row) {
    auto favorite = row.next<Favorite>();
    if (favorite.kind != "folder") favorite.kind = "url";
    return favorite;
}

bool is_root(std::string_view id) {
    return id == bar_root || id == other_root;
}

}  // namespace

// The lowered copy serves the test alone; callers store the address in its own letter case.
bool is_http_or_https(std::string_view address) {
    const auto lower = ascii_lower(trim(address));
    return lower.starts_with("http://") || lower.starts_with("https://");
}

Result<std::vector<Favorite>> Favorites::list() const {
    return db_.query(all_in_order, {}, read_favorite);
}

Result<Json> Favorites::list_json() const {
    auto all = Json::array();
    TRY(db_.for_each(all_in_order, {}, [&](store::Row& row) { all.push_back(to_json(read_favorite(row))); }));
    return all;
}

Result<std::optional<Favorite>> Favorites::get(std::string_view id) const {
    return db_.query_one(fmt::format("SELECT {} FROM browser_favorites WHERE id = ?1", columns), {id}, read_favorite);
}

Status Favorites::insert(const Favorite& favorite) const {
    TRY(db_.execute(fmt::format("INSERT INTO browser_favorites ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)", columns),
                    {favorite.id, favorite.parent_id, favorite.is_folder() ? "folder" : "url", favorite.title,
                     favorite.url, favorite.position, favorite.created_at, favorite.updated_at}));
    return {};
}

// The list is read inside the transaction and handed over as a snapshot: rows given to add don't
// appear in it. A failed add reaches the transaction only if the plan returns that status.
Status Favorites::add_planned(
    const std::function<Status(std::vector<Favorite> existing, const AddFavorite& add)>& plan) const {
    const AddFavorite add = [this](const Favorite& row) { return insert(row); };
    TRY(db_.transaction([&]() -> Status { return plan(TRY(list()), add); }));
    // The pages that the import wrote are read again by nobody soon.
    db_.release_cache();
    return {};
}

// The roots are accepted by name, without a look-up in the table.
Status Favorites::check_parent(const std::string& parent_id) const {
    if (is_root(parent_id)) return {};
    auto parent = TRY(get(parent_id));
    if (!parent) return not_found("目标文件夹不存在");
    if (!parent->is_folder()) return invalid_input("只能放进文件夹");
    return {};
}

Result<FavoriteCreated> Favorites::add(Favorite favorite) {
    auto inserted = TRY(db_.transaction([&]() -> Result<Favorite> {
        auto siblings = TRY(db_.query_one<int64_t>("SELECT COUNT(*) FROM browser_favorites WHERE parent_id = ?1",
                                                   {favorite.parent_id}));
        // Counting within the transaction gives the place behind the last sibling: with children
        // at 0, 1 and 2 the new one gets 3. This relies on positions without gaps, which move and
        // remove restore.
        favorite.position = siblings.value_or(0);
        TRY(insert(favorite));
        return favorite;
    }));
    auto listed = TRY(list());
    return FavoriteCreated{std::move(inserted), std::move(listed)};
}

Result<FavoriteCreated> Favorites::add_url(const std::string& parent_id, std::string_view title, std::string_view url) {
    const auto address = std::string(trim(url));
    if (!is_http_or_https(address)) return invalid_input("只能收藏 http / https 网址");
    TRY(check_parent(parent_id));
    const auto name = std::string(trim(title));
    const auto at = now();
    return add({.id = new_uuid(),
                .parent_id = parent_id,
                .kind = "url",
                .title = name.empty() ? address : name,
                .url = address,
                .created_at = at,
                .updated_at = at});
}

Result<FavoriteCreated> Favorites::add_folder(const std::string& parent_id, std::string_view title) {
    const auto name = std::string(trim(title));
    if (name.empty()) return invalid_input("文件夹名称不能为空");
    TRY(check_parent(parent_id));
    const auto at = now();
    return add({.id = new_uuid(),
                .parent_id = parent_id,
                .kind = "folder",
                .title = name,
                .created_at = at,
                .updated_at = at});
}

Result<std::vector<Favorite>> Favorites::update(const std::string& id, std::string_view title, std::string_view url) {
    auto favorite = TRY(get(id));
    if (!favorite) return not_found("收藏不存在");
    std::string name(trim(title));
    // Stays empty for a folder, so the update below clears its address whatever the caller passed.
    std::string address;
    if (favorite->is_folder()) {
        if (name.empty()) return invalid_input("文件夹名称不能为空");
    } else {
        address = std::string(trim(url));
        if (!is_http_or_https(address)) return invalid_input("只能收藏 http / https 网址");
        if (name.empty()) name = address;
    }
    TRY(db_.execute("UPDATE browser_favorites SET title = ?2, url = ?3, updated_at = ?4 WHERE id = ?1",
                    {id, name, address, now()}));
    return list();
}

// Climbs from the target towards a root. With G inside F, moving F into G goes from G to F and
// answers true; the target being F itself answers true at the first step. A parent that has no row
// ends the climb with false.
Result<bool> Favorites::is_inside(const std::string& id, const std::string& parent_id) const {
    std::map<std::string, std::string> parents;
    for (auto& favorite : TRY(list())) parents.emplace(favorite.id, favorite.parent_id);
    std::string current = parent_id;
    // A stored cycle can't hold the walk: it ends after as many steps as there are favorites.
    for (size_t step = 0; step <= parents.size(); ++step) {
        if (current == id) return true;
        if (is_root(current)) return false;
        auto up = parents.find(current);
        if (up == parents.end()) return false;
        current = up->second;
    }
    // Only a cycle gets here; answering true makes move refuse the target.
    return true;
}

// Closes gaps and settles equal positions by creation time, then id, so the outcome is repeatable.
// The rows keep their updated_at.
Status Favorites::reorder(const std::string& parent_id) const {
    auto ids = TRY(db_.query<std::string>(
        "SELECT id FROM browser_favorites WHERE parent_id = ?1 ORDER BY position, created_at, id", {parent_id}));
    for (size_t place = 0; place < ids.size(); ++place) {
        TRY(db_.execute("UPDATE browser_favorites SET position = ?2 WHERE id = ?1", {ids[place], place}));
    }
    return {};
}

Result<std::vector<Favorite>> Favorites::move(const std::string& id, const std::string& parent_id, uint64_t index) {
    auto favorite = TRY(get(id));
    if (!favorite) return not_found("收藏不存在");
    TRY(check_parent(parent_id));
    if (favorite->is_folder() && TRY(is_inside(id, parent_id))) return invalid_input("不能把文件夹移到它自己里面");
    TRY(db_.transaction([&]() -> Status {
        // Read before the update below overwrites it; the folder left behind is renumbered at the
        // end.
        auto old_parent =
            TRY(db_.query_one<std::string>("SELECT parent_id FROM browser_favorites WHERE id = ?1", {id}));
        auto siblings = TRY(db_.query<std::string>(
            "SELECT id FROM browser_favorites WHERE parent_id = ?1 AND id != ?2 ORDER BY position, created_at, id",
            {parent_id, id}));
        // The index counts siblings without the moved row, and one too large means the end. Moving
        // A in A, B, C to index 1 leaves B, C and gives B, A, C; index 9 gives B, C, A.
        siblings.insert(siblings.begin() + static_cast<ptrdiff_t>(std::min<uint64_t>(index, siblings.size())), id);
        TRY(db_.execute("UPDATE browser_favorites SET parent_id = ?2, updated_at = ?3 WHERE id = ?1",
                        {id, parent_id, now()}));
        for (size_t place = 0; place < siblings.size(); ++place) {
            TRY(db_.execute("UPDATE browser_favorites SET position = ?2 WHERE id = ?1", {siblings[place], place}));
        }
        if (old_parent && *old_parent != parent_id) TRY(reorder(*old_parent));
        return {};
    }));
    return list();
}

Result<std::vector<Favorite>> Favorites::remove(const std::string& id) {
    TRY(db_.transaction([&]() -> Status {
        // Read first, because the row is gone once its siblings are renumbered. An unknown id
        // changes nothing and still returns the list.
        auto parent = TRY(db_.query_one<std::string>("SELECT parent_id FROM browser_favorites WHERE id = ?1", {id}));
        if (!parent) return {};
        // Collects the row and everything below it, since the table itself doesn't delete
        // children. UNION drops ids already found, so the recursion ends even on a stored cycle.
        TRY(db_.execute(R"(
            WITH RECURSIVE sub(id) AS (
                SELECT ?1 UNION SELECT f.id FROM browser_favorites f JOIN sub ON f.parent_id = sub.id)
            DELETE FROM browser_favorites WHERE id IN (SELECT id FROM sub))",
                        {id}));
        return reorder(*parent);
    }));
    return list();
}

}  // namespace tavik::browsing_data
