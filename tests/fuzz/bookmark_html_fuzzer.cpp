// A bookmark file comes from anywhere: another browser, a download, a hostile page's link.
#include "base/text.h"
#include "browsing_data/bookmark_html.h"
#include "fuzz.h"

namespace tavik::fuzzing {

namespace {

/// How deep the read tree goes, walked without recursion.
size_t depth_of(const std::vector<browsing_data::BookmarkNode>& nodes) {
    size_t deepest = 0;
    std::vector<std::pair<const std::vector<browsing_data::BookmarkNode>*, size_t>> stack{{&nodes, 0}};
    while (!stack.empty()) {
        const auto [list, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        for (const auto& node : *list) {
            if (node.folder) stack.emplace_back(&node.children, depth + 1);
        }
    }
    return deepest;
}

}  // namespace

void fuzz(std::string_view input) {
    const auto text = to_utf8_lossy(input);
    const auto parsed = browsing_data::parse_bookmarks_html(text);
    if (!parsed) return;
    const auto& source = *parsed;
    if (depth_of(source.bar) > browsing_data::deepest_bookmark_folder ||
        depth_of(source.other) > browsing_data::deepest_bookmark_folder)
        __builtin_trap();
    // What the export escapes, the import reads back as it was.
    if (browsing_data::decode_html_entities(browsing_data::escape_html_attr(text)) != text) __builtin_trap();
}

}  // namespace tavik::fuzzing
