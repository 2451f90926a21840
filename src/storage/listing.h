#pragma once

#include "base/record.h"

// The little of S3's XML that is read. Only elements that are written plainly, without attributes, are found.
namespace tavik::storage {

/// The first such element's text, trimmed.
std::optional<std::string> xml_capture_unescaped(std::string_view xml, std::string_view name);

struct ListedObject {
    std::string key;
    uint64_t size = 0;
    std::string last_modified;
};
TAVIK_RECORD(ListedObject, key, size, last_modified)

/// Keys and prefixes are exact, white space included.
struct ListPage {
    std::vector<ListedObject> objects;
    std::vector<std::string> prefixes;
    bool truncated = false;
    std::optional<std::string> next_token;

    bool continues() const { return truncated && next_token; }
};

ListPage parse_list_page(std::string_view xml);

struct ListedBucket {
    std::string name;
    std::string created;
};

std::vector<ListedBucket> parse_bucket_list(std::string_view xml);

}  // namespace tavik::storage
