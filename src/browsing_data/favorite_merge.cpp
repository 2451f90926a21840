/*
 * Merges an imported bookmark tree into the stored favorites and stores the icons that came with
 * it. import_favorite_tree builds a Merge from the existing rows, which walks the bar tree and
 * then the other one, reuses folders, skips addresses a folder already has and passes on new rows
 * one by one. Only when that has succeeded are the icons stored, in steps. The address helpers
 * walk the same kind of tree to count or list web addresses.
 */
#include <set>

#include "base/random.h"
#include "base/text.h"
#include "browsing_data/bookmark_import.h"
#include "browsing_data/icons.h"

namespace tavik::browsing_data {
namespace {

using ParentAndText = std::pair<std::string, std::string>;

/// What one import knows of the tree, existing favorites and new rows alike. Each new row goes to `add` as it is
/// made, so that the import never holds its rows besides the tree they come from.
class Merge {
public:
    // `add` is kept by reference and must outlive the Merge. `existing` is not kept: the strings
    // needed from it are copied.
    Merge(const std::vector<Favorite>& existing, int64_t now, const AddFavorite& add) : now_(now), add_(add) {
        for (const auto& favorite : existing) {
            auto& next = next_position_[favorite.parent_id];
            // One past the highest position, not the number of rows, so gaps cause no clash:
            // positions 0 and 5 give 6.
            next = std::max(next, favorite.position + 1);
            if (favorite.is_folder()) {
                // Of several folders with the same parent and title, the first one listed receives
                // the imported children.
                folders_.try_emplace({favorite.parent_id, favorite.title}, favorite.id);
            } else {
                known_urls_.insert({favorite.parent_id, favorite.url});
            }
        }
    }

    /// Depth first with a stack of its own, so that the nesting of the source costs no native stack. Stops at the
    /// first row that can't be added.
    Status merge(const std::vector<BookmarkNode>& nodes, const std::string& root) {
        struct Level {
            const std::vector<BookmarkNode>* nodes;
            size_t next;
            std::string parent;
        };
        std::vector<Level> stack{{&nodes, 0, root}};
        while (!stack.empty() && added_) {
            auto& level = stack.back();
            if (level.next == level.nodes->size()) {
                stack.pop_back();
                continue;
            }
            const auto& node = (*level.nodes)[level.next++];
            // Copied, and `next` already advanced, because the push_back below may move the
            // stack's entries and leave `level` dangling. `node` lies in the source tree and stays
            // valid.
            const auto parent = level.parent;
            if (node.folder) {
                auto folder = folder_for(node, parent);
                stack.push_back({&node.children, 0, std::move(folder)});
            } else {
                add_url(node, parent);
            }
        }
        return added_;
    }

    FavoriteImportReport report;

private:
    std::string folder_for(const BookmarkNode& node, const std::string& parent) {
        std::string name(trim(node.name));
        // Folders made by this import are found here too, so two siblings of the same name in the
        // source become one. A reused folder is not counted as added.
        if (auto found = folders_.find({parent, name}); found != folders_.end()) return found->second;
        auto id = create(node, parent, "folder", name, "");
        folders_.emplace(ParentAndText{parent, std::move(name)}, id);
        ++report.added_folders;
        return id;
    }

    void add_url(const BookmarkNode& node, const std::string& parent) {
        std::string address(trim(node.url));
        if (!is_http_or_https(address)) {
            ++report.unsupported;
            return;
        }
        // The insert both checks and records, so a repeat within the import is skipped as well.
        // The parent is part of the key: the same address in another folder is still added.
        if (!known_urls_.insert({parent, address}).second) {
            ++report.skipped;
            return;
        }
        std::string title(trim(node.name));
        // A bookmark without a name gets its address as the title.
        create(node, parent, "url", title.empty() ? address : title, address);
        ++report.added_urls;
    }

    std::string create(const BookmarkNode& node, const std::string& parent, std::string kind, std::string title,
                       std::string url) {
        auto& next = next_position_[parent];
        Favorite row{.id = new_uuid(),
                     .parent_id = parent,
                     .kind = std::move(kind),
                     .title = std::move(title),
                     .url = std::move(url),
                     .position = next++,
                     .created_at = node.date_added.value_or(now_),
                     .updated_at = now_};
        // A failure is only remembered here; the id is returned all the same, and the loop in
        // merge stops before the next node. Counts raised meanwhile don't matter, as the report is
        // not taken from a failed merge.
        added_ = add_(row);
        return std::move(row.id);
    }

    int64_t now_;
    std::map<std::string, int64_t> next_position_;
    std::set<ParentAndText> known_urls_;
    std::map<ParentAndText, std::string> folders_;
    const AddFavorite& add_;
    Status added_;
};

// Visits a folder before its children, in source order, with a stack of its own instead of
// recursion. `next` is advanced before emplace_back, which may invalidate the references into the
// stack.
template <class Visit>
void each_node(const std::vector<BookmarkNode>& nodes, Visit visit) {
    std::vector<std::pair<const std::vector<BookmarkNode>*, size_t>> stack{{&nodes, 0}};
    while (!stack.empty()) {
        auto& [list, next] = stack.back();
        if (next == list->size()) {
            stack.pop_back();
            continue;
        }
        const auto& node = (*list)[next++];
        visit(node);
        if (node.folder) stack.emplace_back(&node.children, 0);
    }
}

/// Icon bytes stored in one transaction, for the same reason as the favorites' steps.
constexpr size_t icon_bytes_in_one_step = 1 << 20;

/// Stores the keyed icons in steps, filling gaps only; how many rows were added.
Result<uint64_t> store_in_steps(FaviconStore& icons, const std::map<std::string, const std::string*>& keyed,
                                int64_t now) {
    uint64_t added = 0;
    std::vector<IconEntry> step;
    size_t step_bytes = 0;
    // Also empties the step, so a batch is not stored twice. A failure leaves through the TRY
    // around the call, and steps stored before it stay.
    auto flush = [&]() -> Status {
        const auto began = std::chrono::steady_clock::now();
        added += TRY(icons.store(step, false, now));
        store::rest_after_step(began);
        step.clear();
        step_bytes = 0;
        return {};
    };
    for (const auto& [key, bytes] : keyed) {
        // The type is used without a check, so the bytes must be of a kind that sniff_image_mime
        // knows. store_imported_icons drops what usable_icon refuses before it calls this.
        step.push_back({key, std::string(*sniff_image_mime(*bytes)), *bytes});
        step_bytes += bytes->size();
        // Checked after adding, so a step may pass the bound by part of its last icon. Sixteen
        // icons of 64 KiB make exactly one step.
        if (step_bytes >= icon_bytes_in_one_step) TRY(flush());
    }
    if (!step.empty()) TRY(flush());
    return added;
}

// A count too large for 32 bits becomes UINT32_MAX instead of wrapping round to a small number.
constexpr uint32_t capped(uint64_t count) {
    return static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX));
}

}  // namespace

Failure too_many_bookmarks() {
    return invalid_input("书签太多（超过 {} 个），不像是一个人的收藏夹，没有导入", most_imported_bookmarks);
}

uint32_t count_web_addresses(const std::vector<BookmarkNode>& nodes) {
    uint64_t count = 0;
    each_node(nodes, [&](const BookmarkNode& node) {
        if (!node.folder && is_http_or_https(node.url)) ++count;
    });
    return capped(count);
}

std::vector<std::string> web_addresses(const std::vector<BookmarkNode>& nodes) {
    std::vector<std::string> addresses;
    each_node(nodes, [&](const BookmarkNode& node) {
        if (!node.folder && is_http_or_https(node.url)) addresses.emplace_back(trim(node.url));
    });
    return addresses;
}

Result<FavoriteImportReport> import_favorite_tree(Favorites& favorites, FaviconStore& icons,
                                                  const ImportSource& source) {
    // Taken once, so the rows and the icons of one import carry the same time.
    const auto now = favorites.now();
    FavoriteImportReport report;
    TRY(favorites.add_planned([&](std::vector<Favorite> existing, const AddFavorite& add) -> Status {
        Merge merge(existing, now, add);
        existing = {};  // the merge has taken what it needs of them
        // One Merge serves both trees, so its counts run on from the bar to the other root, and a
        // failure in the bar keeps the second from starting.
        TRY(merge.merge(source.bar, std::string(bar_root)));
        TRY(merge.merge(source.other, std::string(other_root)));
        report = merge.report;
        return {};
    }));
    report.icons = TRY(store_imported_icons(icons, source.icons, now));
    return report;
}

Result<Json> favorite_imported(const FavoriteImportReport& report, const Favorites& favorites) {
    auto answer = Json::object();
    answer["report"] = to_json(report);
    answer["all"] = TRY(favorites.list_json());
    return answer;
}

Result<uint32_t> store_imported_icons(FaviconStore& icons, const std::map<std::string, std::string>& pages,
                                      int64_t now) {
    // Both maps point at the bytes in `pages`, which must stay unchanged until the steps are done.
    std::map<std::string, const std::string*> by_host;
    std::map<std::string, const std::string*> by_site;
    for (const auto& [page, bytes] : pages) {
        auto host = url_icon_host(page);
        if (!host || !usable_icon(bytes)) continue;
        // The site key takes the first page's icon in address order, the host the last one's. This
        // has to come before the next line, which moves the host away.
        if (auto site = favicon_host_key(*host)) by_site.try_emplace(*site, &bytes);
        by_host.insert_or_assign(std::move(*host), &bytes);
    }
    // Hosts go first: both calls only fill gaps, so where a site key equals a host, the host's own
    // icon stays. Rows added for site keys are left out of the returned count.
    const auto added = TRY(store_in_steps(icons, by_host, now));
    TRY(store_in_steps(icons, by_site, now));
    return capped(added);
}

}  // namespace tavik::browsing_data
