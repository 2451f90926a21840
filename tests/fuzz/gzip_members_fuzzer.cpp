// A gzip stream as a tar.gz that anyone may have made holds it: the check's verdict on it is the same in whatever
// pieces it arrives, and the input itself, made into a gzip member, passes whole and fails with its trailer flipped.
#include <zlib.h>

#include <cstdlib>

#include "archive/gzip_members.h"
#include "fuzz.h"

namespace tavik::fuzzing {
namespace {

std::string verdict(std::string_view stream, size_t piece) {
    archive::GzipMembers members;
    for (size_t at = 0; at < stream.size(); at += piece) {
        if (auto fed = members.feed(stream.substr(at, piece)); !fed) return fed.error().text;
    }
    const auto finished = members.finish();
    return finished ? "whole" : finished.error().text;
}

std::string as_member(std::string_view data) {
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::string out(deflateBound(&stream, data.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace

void fuzz(std::string_view input) {
    if (input.empty()) return;
    const size_t piece = static_cast<unsigned char>(input.front()) % 17 + 1;
    input.remove_prefix(1);
    if (verdict(input, input.size() + 1) != verdict(input, piece)) std::abort();

    auto member = as_member(input);
    archive::GzipMembers whole;
    if (!whole.feed(member) || !whole.finish() || whole.inflated() != input.size()) std::abort();
    member[member.size() - 1 - piece % 8] ^= 0x01;
    if (verdict(member, piece) == "whole") std::abort();
}

}  // namespace tavik::fuzzing
