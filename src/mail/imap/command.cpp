/*
 * Builds the parts of IMAP commands that carry outside data: quoted strings, the XOAUTH2 answer
 * and UID sets. The first two refuse bytes that would break the framing; the third sorts its
 * numbers, joins them into runs and spreads these over as many sets as the size limit asks for.
 */
#include "mail/imap/command.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/encoding.h"

namespace tavik::mail::imap {
namespace {

std::string run_text(int64_t first, int64_t last) {
    return first == last ? fmt::format("{}", first) : fmt::format("{}:{}", first, last);
}

/// Runs of consecutive numbers, each written as one piece.
std::vector<std::string> pieces_of(const std::vector<int64_t>& sorted) {
    std::vector<std::string> pieces;
    for (size_t start = 0; start < sorted.size();) {
        size_t end = start;
        while (end + 1 < sorted.size() && sorted[end + 1] == sorted[end] + 1) ++end;
        pieces.push_back(run_text(sorted[start], sorted[end]));
        start = end + 1;
    }
    return pieces;
}

}  // namespace

Result<std::string> quoted_string(std::string_view text) {
    // The length 3 is given because a view made from the bare literal would end before the NUL.
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return invalid_input("IMAP 参数不能含换行或 NUL");
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

Result<Secret> xoauth2_initial_response(std::string_view address, const Secret& token) {
    // \x01 separates the fields of the answer, so one inside the address or token could start a
    // field of its own.
    constexpr std::string_view refused = std::string_view("\r\n\x01\0", 4);
    if (address.find_first_of(refused) != std::string_view::npos ||
        token.expose().find_first_of(refused) != std::string::npos)
        return invalid_input("IMAP 参数不能含换行或 NUL");
    const Secret plain(
        fmt::format("user={}\x01"
                    "auth=Bearer {}\x01\x01",
                    address, token.expose()));
    return Secret(base64_encode(plain.expose()));
}

std::vector<std::string> uid_set_string(std::vector<int64_t> uids, size_t max_bytes) {
    std::erase_if(uids, [](int64_t uid) { return uid <= 0; });
    std::ranges::sort(uids);
    // pieces_of relies on this: with a twin left in, 3,3,4 would become "3" and "3:4".
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());

    std::vector<std::string> sets;
    std::string current;
    for (const auto& piece : pieces_of(uids)) {
        // The 1 is the comma. With a limit of 7, "3:5" and "7:9" still share a set. A single piece
        // over the limit isn't cut but gets a set of its own.
        if (!current.empty() && current.size() + 1 + piece.size() > max_bytes) {
            sets.push_back(current);
            current.clear();
        }
        if (!current.empty()) current += ',';
        current += piece;
    }
    if (!current.empty()) sets.push_back(std::move(current));
    return sets;
}

}  // namespace tavik::mail::imap
