#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavik::test {

/// A square PNG of one bit a pixel, all black: a side of 20000 is under 50 KB, and 400 million pixels once decoded.
/// Made row by row, so that the test never holds what it describes.
inline std::string bilevel_png(uint32_t side) {
    const auto chunk = [](std::string_view type, std::string_view data) {
        std::string out;
        for (const int shift : {24, 16, 8, 0}) out += static_cast<char>((data.size() >> shift) & 0xff);
        const std::string typed = std::string(type) + std::string(data);
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
        out += typed;
        for (const int shift : {24, 16, 8, 0}) out += static_cast<char>((crc >> shift) & 0xff);
        return out;
    };
    std::string header;
    for (int twice = 0; twice < 2; ++twice)
        for (const int shift : {24, 16, 8, 0}) header += static_cast<char>((side >> shift) & 0xff);
    header += std::string("\x01\x00\x00\x00\x00", 5);  // one bit of grey, no interlace
    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    std::string row(1 + (side + 7) / 8, '\0');
    std::string compressed;
    std::array<unsigned char, 65536> out{};
    for (uint32_t y = 0; y <= side; ++y) {
        const bool last = y == side;
        stream.next_in = reinterpret_cast<Bytef*>(row.data());
        stream.avail_in = last ? 0 : static_cast<uInt>(row.size());
        do {
            stream.next_out = out.data();
            stream.avail_out = out.size();
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", compressed) + chunk("IEND", "");
}

}  // namespace tavik::test
