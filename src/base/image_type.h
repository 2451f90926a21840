#pragma once

#include <optional>
#include <string_view>

namespace tavik {

/// The type of an image by its first bytes: PNG, ICO, JPEG, GIF, WEBP or BMP, the kinds a site's icon comes in.
std::optional<std::string_view> sniff_image_mime(std::string_view bytes);

}  // namespace tavik
