/*
 * Turns COS access logs into traffic totals. unpack_log yields plain text, which
 * AccessLogTotals::add splits into lines and fields, counting each readable line three times:
 * overall, by path and by address. heaviest ranks such a map. Totals carry over between calls of
 * add, so one object can sum many logs.
 */
#include "storage/access_log.h"

#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>

#include "base/numbers.h"
#include "base/scope_exit.h"
#include "base/text.h"

namespace tavik::storage {
namespace {

constexpr size_t address_field = 6;
constexpr size_t path_field = 11;
constexpr size_t status_field = 14;
constexpr size_t bytes_field = 17;
constexpr size_t longest_name = 1024;
constexpr int gzip_window_bits = MAX_WBITS + 16;

/// A field in double quotes, such as the user agent, may hold spaces.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    while (!(line = strip_start(line, " ")).empty()) {
        // The text "a b" c gives the fields a b and c: a closing quote is one with a space after
        // it, searched from 1 to pass over the opening quote.
        const size_t closing = line.starts_with('"') ? line.find("\" ", 1) : line.npos;
        const auto field = line.substr(0, closing == line.npos ? line.find(' ') : closing + 1);
        fields.push_back(strip(field, "\""));
        line.remove_prefix(field.size());
    }
    return fields;
}

std::optional<uint64_t> bytes_sent(const std::vector<std::string_view>& fields) {
    // The bytes column is the last one read, so its presence proves that the lower indexes exist
    // too. A status that is no number marks the line as unreadable.
    if (fields.size() <= bytes_field || !parse_number<uint16_t>(fields[status_field])) return std::nullopt;
    return fields[bytes_field] == "-" ? 0 : parse_number<uint64_t>(fields[bytes_field]);
}

void count(Traffic& traffic, uint64_t bytes) {
    ++traffic.requests;
    traffic.bytes = saturating_add(traffic.bytes, bytes);
}

Traffic& entry_for(TrafficByName& traffic, std::string_view field) {
    // The cut may split a character, hence the lossy conversion after it. Names that agree in
    // their first 1024 bytes share an entry.
    const auto name = to_utf8_lossy(field.substr(0, longest_name));
    return traffic.try_emplace(name, Traffic{name}).first->second;
}

}  // namespace

std::vector<Traffic> heaviest(const TrafficByName& traffic, size_t count) {
    std::vector<Traffic> ranked;
    for (const auto& [name, entry] : traffic) ranked.push_back(entry);
    // Entries equal in both figures keep the map's order, by name.
    std::ranges::stable_sort(ranked, std::greater(),
                             [](const Traffic& entry) { return std::pair(entry.bytes, entry.requests); });
    ranked.resize(std::min(count, ranked.size()));
    return ranked;
}

void AccessLogTotals::add(std::string_view log) {
    for (const auto line : split_lines(log)) {
        if (is_blank(line)) continue;
        const auto fields = fields_of(line);
        const auto bytes = bytes_sent(fields);
        if (!bytes) {
            ++unreadable_lines;
            continue;
        }
        // A query may hold the signature of a link that still works.
        const auto path = fields[path_field].substr(0, fields[path_field].find('?'));
        count(all, *bytes);
        count(entry_for(by_path, path), *bytes);
        count(entry_for(by_address, fields[address_field]), *bytes);
    }
}

std::optional<std::string> unpack_log(std::string_view bytes, size_t limit) {
    if (!bytes.starts_with("\x1f\x8b")) return std::string(bytes);
    z_stream stream{};
    if (inflateInit2(&stream, gzip_window_bits) != Z_OK) return std::nullopt;
    const ScopeExit release([&] { inflateEnd(&stream); });
    stream.next_in = reinterpret_cast<const Bytef*>(bytes.data());
    stream.avail_in = saturating_cast<uInt>(bytes.size());

    std::string text;
    std::array<char, 1 << 16> buffer;
    while (true) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = buffer.size();
        const int status = inflate(&stream, Z_NO_FLUSH);
        text.append(buffer.data(), buffer.size() - stream.avail_out);
        // Input that ends early gives Z_BUF_ERROR and so counts as damaged. The limit is checked
        // after each buffer of 64 KiB, so text outgrows it by one buffer at most.
        if (text.size() > limit || (status != Z_OK && status != Z_STREAM_END)) return std::nullopt;
        if (status == Z_OK) continue;
        if (stream.avail_in == 0) return text;
        inflateReset(&stream);  // Another member follows.
    }
}

}  // namespace tavik::storage
