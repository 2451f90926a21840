/*
 * Rewrites tag lists credential by credential. `merge` and `remove` check their input and supply a
 * function from old list to new; `rewrite_holders_of` finds the holders, stores the result and
 * counts them.
 */
#include "maintenance/tags.h"

#include <algorithm>

#include "base/text.h"

namespace tavik::maintenance {

Result<size_t> Tags::merge(const std::vector<std::string>& sources, std::string_view target) {
    const auto into = non_blank(target);
    if (!into) return invalid_input("目标标签不能为空");
    List merged;
    for (const auto& source : sources) {
        if (auto tag = non_blank(source)) merged.push_back(std::move(*tag));
    }
    // Blank sources are dropped one by one, and only a list with nothing left is refused.
    if (merged.empty()) return invalid_input("源标签不能为空");

    return rewrite_holders_of(merged, [&](const List& tags) {
        List kept;
        for (const auto& tag : tags) {
            if (!is_one_of(tag, merged) && !is_one_of(tag, kept)) kept.push_back(tag);
        }
        // The target lands at the end unless it was kept already: merging a and b into c turns [x,
        // a, b] into [x, c]. This also restores a target that was listed among the sources.
        if (!is_one_of(*into, kept)) kept.push_back(*into);
        return kept;
    });
}

Result<size_t> Tags::remove(std::string_view tag) {
    const auto removed = non_blank(tag);
    if (!removed) return invalid_input("标签不能为空");
    return rewrite_holders_of({*removed}, [&](List tags) {
        std::erase(tags, *removed);
        return tags;
    });
}

Result<size_t> Tags::rewrite_holders_of(const List& tags, const std::function<List(List)>& rewrite) {
    size_t changed = 0;
    for (const auto& credential : TRY(rows_.list())) {
        const auto held = credential.tags.value_or(List());
        if (std::ranges::find_first_of(held, tags) == held.end()) continue;
        // A failed update ends the loop with its error, so a count is returned only when every
        // holder was rewritten.
        TRY(credentials_.update(credential.id, {.tags = rewrite(held)}));
        ++changed;
    }
    return changed;
}

}  // namespace tavik::maintenance
