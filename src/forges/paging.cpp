/*
 * Writes a page's size and number into a request path and reads numbers from response headers.
 */
#include "forges/paging.h"

#include "base/numbers.h"
#include "base/text.h"
#include "forges/api_path.h"

namespace tavik::forges {

std::string on_page(const Paging& paging, std::string path) {
    return with_query(std::move(path),
                      {{"per_page", std::to_string(paging.per_page)}, {"page", std::to_string(paging.page)}});
}

std::optional<int64_t> number_header(const net::HttpResponse& response, std::string_view name) {
    // A missing header is parsed as empty text, just like a blank one.
    return parse_number<int64_t>(trim(response.header(name).value_or("")));
}

}  // namespace tavik::forges
