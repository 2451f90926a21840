/*
 * Builds share packs in memory and reads them back, for the tests of this folder. make_pack writes
 * the items' bytes one after another behind a header that records names and sizes, and
 * read_entries uses those sizes to divide the stream again. Both turn their result into a plain
 * string, so a test can alter a pack's bytes or compare a whole outcome at once.
 */
#pragma once

#include "base/encoding.h"
#include "encrypted_files/byte_stream.h"
#include "share/pack_format.h"
#include "support/results.h"

namespace tavik::test {

using share::KdfCosts;

// RFC 7748, section 6.1.
inline const auto alice_secret =
    Secret(*hex_decode("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
// Belongs with bob_public below: a pack addressed to that key opens with this secret.
inline const auto bob_secret = Secret(*hex_decode("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6"));
inline const auto bob_public = *hex_decode("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");

/// Where the body begins in a pack with the passphrase slot alone.
inline constexpr size_t body_start = 51 + 3 + 60;

/// Small costs, so that the many packs of these tests derive quickly.
inline constexpr KdfCosts quick{.memory_kib = 64, .passes = 1, .lanes = 1};

struct PackItem {
    std::string name;
    std::string bytes;
};

// Fills a string with values that repeat every 251 bytes and not sooner, so data shifted by a
// power of two doesn't match itself. With seed 'a' it begins "aho": 97, 104, 111.
inline std::string patterned(size_t size, char seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 % 251);
    return bytes;
}

inline std::string make_pack(const std::vector<PackItem>& items, const Secret& passphrase,
                             std::vector<std::string> recipients = {}, KdfCosts costs = quick) {
    share::PackMeta meta{.note = "给你的", .created_at = "2026-12-28 12:00:00", .app_version = "0.1.0"};
    // The entries must follow the order of the writes below, as nothing in the body separates one
    // item from the next.
    for (const auto& item : items) meta.entries.push_back({item.name, item.bytes.size()});
    std::string pack;
    encrypted_files::BytesSink sink(pack);
    auto body = must(share::start_share_pack(sink, {passphrase, std::move(recipients), meta, costs}));
    for (const auto& item : items) must(body->write(item.bytes));
    // The pack is complete only after finish, so it must come before the return.
    must(body->finish());
    return pack;
}

inline std::string failure_text(const share::ShareError& error) {
    return error.to_app_error().message();
}

/// Each entry's bytes, by name, or the failure's message.
inline std::string read_entries(std::string_view pack, const Secret* passphrase, const Secret* identity) {
    encrypted_files::BytesSource source(pack);
    auto opened = share::open_share_pack(source, passphrase, identity);
    if (!opened) return failure_text(opened.error());
    std::string all;
    for (const auto& entry : opened->meta.entries) {
        // Each read moves the body on, so entries are taken in header order. Items a with "1" and
        // b with "22" give "a=1;b=22;"; a failure midway returns its message alone, without the
        // entries read before it.
        auto bytes = opened->body->read_exact(entry.size);
        if (!bytes) return failure_text(bytes.error());
        all += entry.name + "=" + bytes->expose() + ";";
    }
    return all;
}

}  // namespace tavik::test
