// What a page hands the browser around it: the address it shows, whose host keeps its zoom; the text selected under
// its context menu, with the link and image there; and the stored zoom map.
#include "browser/page_features/page_features.h"
#include "fuzz.h"

namespace tavik::fuzzing {

void fuzz(std::string_view input) {
    (void)browser::zoom_host(input);
    (void)browser::selection_address(input);
    (void)browser::read_zoom_map(input);
    const browser::MenuText text{.search = "搜索", .search_template = "搜索“%s”"};
    const std::vector<browser::FillAccount> accounts{{"a", "甲"}, {"b", "乙"}};
    const std::string url(input);
    for (const bool editable : {false, true}) {
        for (const auto& item : browser::context_menu_items(
                 text, accounts, {.link_url = url, .image_url = url, .selection = url, .editable = editable}))
            (void)item;
        (void)browser::context_menu_items(text, accounts, {.selection = url, .editable = editable});
    }
}

}  // namespace tavik::fuzzing
