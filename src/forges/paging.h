#pragma once

#include "gate/paging.h"
#include "net/http_message.h"

// The forges' lists are pages of the tools' own kind, asked for in the query.
namespace tavik::forges {

using gate::Listing;
using gate::Page;
using gate::page_size;
using gate::page_summary_text;
using gate::page_text;
using gate::Paging;

/// The path with the page's size and number as query parameters.
std::string on_page(const Paging& paging, std::string path);

std::optional<int64_t> number_header(const net::HttpResponse& response, std::string_view name);

}  // namespace tavik::forges
