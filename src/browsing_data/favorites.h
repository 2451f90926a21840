#pragma once

#include <functional>

#include "base/clock.h"
#include "store/database.h"

// The favorites tree: a bar, a list of other favorites, folders at any depth and web addresses. The tree is held
// together by these operations alone; the table has no foreign key.
namespace tavik::browsing_data {

inline constexpr std::string_view bar_root = "root:bar";
inline constexpr std::string_view other_root = "root:other";

struct Favorite {
    std::string id;
    std::string parent_id;
    /// "url" or "folder"; any other stored word reads as "url".
    std::string kind;
    std::string title;
    std::string url;
    int64_t position = 0;
    int64_t created_at = 0;
    int64_t updated_at = 0;

    bool is_folder() const { return kind == "folder"; }
};
TAVIK_RECORD(Favorite, id, parent_id, kind, title, url, position, created_at, updated_at)

struct FavoriteCreated {
    Favorite item;
    std::vector<Favorite> all;
};
TAVIK_RECORD(FavoriteCreated, item, all)

using AddFavorite = std::function<Status(const Favorite&)>;

/// Trimmed, it begins with "http://" or "https://" in any letter case.
bool is_http_or_https(std::string_view address);

class Favorites {
public:
    Favorites(store::Database& db, const Clock& clock) : db_(db), clock_(clock) {}

    /// By parent, then position and creation.
    Result<std::vector<Favorite>> list() const;
    /// The same, read straight into an answer: one that names 100,000 favorites holds them once, not twice.
    Result<Json> list_json() const;
    Result<std::optional<Favorite>> get(std::string_view id) const;
    Status insert(const Favorite& favorite) const;
    /// Runs `plan` on every favorite there is, and adds the rows that it hands to `add`, all in one transaction: an
    /// import beside it plans against what this one added, and the rows come whole or not at all, on a full disk too
    /// (the engine's write-ahead log takes back a transaction without writing anything). Parents come before their
    /// children.
    Status add_planned(const std::function<Status(std::vector<Favorite> existing, const AddFavorite& add)>& plan) const;

    Result<FavoriteCreated> add_url(const std::string& parent_id, std::string_view title, std::string_view url);
    Result<FavoriteCreated> add_folder(const std::string& parent_id, std::string_view title);
    Result<std::vector<Favorite>> update(const std::string& id, std::string_view title, std::string_view url);
    Result<std::vector<Favorite>> move(const std::string& id, const std::string& parent_id, uint64_t index);
    Result<std::vector<Favorite>> remove(const std::string& id);

    /// A root, or an existing folder.
    Status check_parent(const std::string& parent_id) const;
    int64_t now() const { return std::max<int64_t>(clock_.unix_seconds(), 0); }

private:
    Result<FavoriteCreated> add(Favorite favorite);
    Status reorder(const std::string& parent_id) const;
    /// Whether `parent_id` is the folder `id` or lies below it.
    Result<bool> is_inside(const std::string& id, const std::string& parent_id) const;

    store::Database& db_;
    const Clock& clock_;
};

}  // namespace tavik::browsing_data
