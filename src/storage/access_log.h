#pragma once

#include <map>

#include "base/record.h"

namespace tavik::storage {

struct Traffic {
    std::string name;
    uint64_t requests = 0;
    uint64_t bytes = 0;
};
TAVIK_RECORD(Traffic, name, requests, bytes)

using TrafficByName = std::map<std::string, Traffic, std::less<>>;

/// The first `count`, by bytes and then by requests.
std::vector<Traffic> heaviest(const TrafficByName& traffic, size_t count);

/// What COS access logs add up to.
struct AccessLogTotals {
    Traffic all;
    TrafficByName by_path;
    TrafficByName by_address;
    uint64_t unreadable_lines = 0;

    void add(std::string_view log);
};

/// Plain text as it is, and gzip unpacked; nothing for damaged gzip, or more than `limit` bytes of it.
std::optional<std::string> unpack_log(std::string_view bytes, size_t limit);

}  // namespace tavik::storage
