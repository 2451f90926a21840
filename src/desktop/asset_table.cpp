/*
 * Indexes a pack of Brotli-compressed files once, then decompresses a file anew each time it is
 * looked up.
 */
#include "desktop/asset_table.h"

#include <brotli/decode.h>

#include "base/text.h"

namespace tavik::desktop {

AssetTable::AssetTable(std::string_view pack) {
    // An entry is a line of path, full size and compressed size, then the data: after
    // "a.js\t500\t120\n" come 120 bytes and the next line. Skipping by length lets the data
    // contain newlines.
    while (const auto entry = split_once(pack, "\n")) {
        const auto fields = split(entry->first, "\t");
        const auto compressed = entry->second.substr(0, parse_number<size_t>(fields.at(2)).value());
        assets_[fields.at(0)] = {compressed, parse_number<size_t>(fields.at(1)).value()};
        pack = entry->second.substr(compressed.size());
    }
}

std::optional<std::string> AssetTable::find(std::string_view path) const {
    const auto found = assets_.find(path);
    if (found == assets_.end()) return std::nullopt;
    // A copy, because Brotli overwrites size with the number of bytes it wrote.
    auto [compressed, size] = found->second;
    std::string bytes(size, '\0');
    const auto outcome = BrotliDecoderDecompress(compressed.size(), reinterpret_cast<const uint8_t*>(compressed.data()),
                                                 &size, reinterpret_cast<uint8_t*>(bytes.data()));
    if (outcome != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return bytes;
}

}  // namespace tavik::desktop
