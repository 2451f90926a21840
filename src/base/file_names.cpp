#include "base/file_names.h"

#include "base/files.h"
#include "base/text.h"

namespace tavik {
namespace {

constexpr size_t max_name_chars = 180;
constexpr std::string_view reserved_characters = "\"*:<>?|";

bool is_device_name(std::string_view name) {
    const auto stem = ascii_upper(name.substr(0, name.find('.')));
    if (is_one_of(stem, {"CON", "PRN", "AUX", "NUL"})) return true;
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

std::optional<std::string> safe_file_name(std::string_view name) {
    const auto slash = name.find_last_of("/\\");
    const auto trimmed = trim(name.substr(slash == std::string_view::npos ? 0 : slash + 1));
    if (names_no_file(trimmed)) return std::nullopt;
    std::string safe;
    for (const auto c : to_code_points(trimmed)) {
        const bool control = c < 0x20 || (c >= 0x7f && c <= 0x9f);
        append_utf8(safe, control || (c < 128 && contains(reserved_characters, static_cast<char>(c))) ? U'_' : c);
    }
    if (is_device_name(safe)) safe = "_" + safe;
    if (const auto stripped = strip_end(safe, " ."); !stripped.empty()) safe.resize(stripped.size());
    if (char_count(safe) > max_name_chars) safe = std::string(first_chars(safe, max_name_chars));
    return safe;
}

}  // namespace tavik
