#pragma once

#include "base/json.h"

// A list tool reads one page, and tells the agent how to ask for the next. Every family that lists words its pages so.
namespace tavik::gate {

/// The `per_page` argument, brought into 1 to `most`.
uint32_t page_size(std::optional<uint32_t> asked, uint32_t usual, uint32_t most);

struct Paging {
    uint32_t per_page;
    uint32_t page;

    static Paging of(std::optional<uint32_t> per_page, std::optional<uint32_t> page, uint32_t usual = 20);
};

struct Page {
    std::vector<Json> items;
    std::optional<int64_t> total;
    bool has_next = false;
};

/// `shown` counts the items that the tool lists, after any filter of its own.
std::string page_summary_text(size_t shown, const Paging& paging, const Page& page);

/// How a list tool words its page.
struct Listing {
    std::string heading;  ///< Follows the page's number.
    std::string unit;     ///< What an empty page has none of.
    std::string (*line)(const Json& item);
};

/// The page's number, heading and summary, then a line for each item; or that the page is empty.
std::string page_text(const Paging& paging, const Page& page, const Listing& listing);

}  // namespace tavik::gate
