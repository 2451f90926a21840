/*
 * Compares the first bytes with known signatures and gives the MIME type of the first that fits.
 */
#include "base/image_type.h"

namespace tavik {

std::optional<std::string_view> sniff_image_mime(std::string_view bytes) {
    if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "image/png";
    // The length is given because a plain literal would end at its first zero byte.
    if (bytes.starts_with(std::string_view("\0\0\1\0", 4))) return "image/x-icon";
    if (bytes.starts_with("\xff\xd8\xff")) return "image/jpeg";
    if (bytes.starts_with("GIF8")) return "image/gif";
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
    if (bytes.starts_with("BM")) return "image/bmp";
    return std::nullopt;
}

}  // namespace tavik
