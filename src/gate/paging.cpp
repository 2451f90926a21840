/*
 * Brings an agent's paging arguments into range and words one page of results as text, with the
 * number to pass for the next.
 */
#include "gate/paging.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/numbers.h"

namespace tavik::gate {

uint32_t page_size(std::optional<uint32_t> asked, uint32_t usual, uint32_t most) {
    // Asked 0 gives 1, and asked 500 with `most` 100 gives 100. `most` must be at least 1, or the
    // bounds cross.
    return std::clamp(asked.value_or(usual), 1u, most);
}

Paging Paging::of(std::optional<uint32_t> per_page, std::optional<uint32_t> page, uint32_t usual) {
    constexpr uint32_t largest_page = 100;
    return {page_size(per_page, usual, largest_page), std::max(page.value_or(1), 1u)};
}

std::string page_summary_text(size_t shown, const Paging& paging, const Page& page) {
    auto text = fmt::format("本页 {} 条", shown);
    if (page.total) text += fmt::format(" · 共 {} 条", *page.total);
    // Saturating, so that the largest page number doesn't wrap round to 0.
    if (page.has_next) text += fmt::format(" · 还有下一页：传 page={} 继续", saturating_add(paging.page, 1));
    return text;
}

std::string page_text(const Paging& paging, const Page& page, const Listing& listing) {
    // Returns before the summary, so an empty page shows neither the total nor a next page.
    if (page.items.empty()) return fmt::format("（第 {} 页 0 {}）", paging.page, listing.unit);
    auto text =
        fmt::format("第 {} 页{}：{}", paging.page, listing.heading, page_summary_text(page.items.size(), paging, page));
    for (const auto& item : page.items) text += "\n  " + listing.line(item);
    return text;
}

}  // namespace tavik::gate
