/*
 * Reads a release manifest and decides whether it offers something newer than the running program.
 * read_manifest takes the version first, compares it through compare_versions, and looks for the
 * platform's URL and signature only when the version is newer. Nothing here keeps state, and the
 * signature is passed on as text without being checked.
 */
#include "updater/release.h"

#include "base/product.h"
#include "base/text.h"

namespace tavik::updater {
namespace {

struct Version {
    std::vector<uint64_t> numbers;
    std::string pre_release;  ///< Empty for a release.
};

// "v1.2.0-rc.1+5" gives the numbers 1, 2, 0 and the pre-release "rc.1"; what follows a "+" plays
// no part in the order.
Version parse_version(std::string_view text) {
    text = trim(text);
    while (text.starts_with('v')) text.remove_prefix(1);
    Version version;
    const auto split_at = text.find_first_of("-+");
    if (split_at != std::string_view::npos && text[split_at] == '-') {
        version.pre_release = text.substr(split_at + 1);
        version.pre_release = version.pre_release.substr(0, version.pre_release.find('+'));
    }
    for (const auto part : split(text.substr(0, split_at), ".")) {
        // A part that doesn't parse as a number counts as 0, so a malformed version still compares
        // and raises no error.
        version.numbers.push_back(parse_number<uint64_t>(part).value_or(0));
    }
    return version;
}

std::optional<std::string> text_member(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

std::string platform_key() {
    return "linux-" + machine_architecture();
}

int compare_versions(std::string_view a, std::string_view b) {
    const auto left = parse_version(a);
    const auto right = parse_version(b);
    const auto length = std::max(left.numbers.size(), right.numbers.size());
    for (size_t i = 0; i < length; ++i) {
        // The shorter version is filled up with zeros, which makes "1.2" equal to "1.2.0".
        const auto x = i < left.numbers.size() ? left.numbers[i] : 0;
        const auto y = i < right.numbers.size() ? right.numbers[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    if (left.pre_release == right.pre_release) return 0;
    if (left.pre_release.empty()) return 1;
    if (right.pre_release.empty()) return -1;
    return left.pre_release < right.pre_release ? -1 : 1;
}

Result<std::optional<Release>> read_manifest(const Json& manifest, std::string_view running,
                                             std::string_view platform) {
    if (!manifest.is_object()) return custom_error("更新清单不是 JSON 对象");
    auto version = text_member(manifest, "version");
    if (!version) version = text_member(manifest, "name");
    if (!version) return custom_error("更新清单缺少 version");
    // Done before the platform lookup, so an old manifest without this platform is no error.
    if (compare_versions(*version, running) <= 0) return std::nullopt;

    auto url = text_member(manifest, "url");
    auto signature = text_member(manifest, "signature");
    if (const auto platforms = manifest.find("platforms"); platforms != manifest.end() && platforms->is_object()) {
        const auto entry = platforms->find(platform);
        if (entry == platforms->end() || !entry->is_object()) {
            return custom_error("更新清单里没有本平台（{}）的更新包", platform);
        }
        // The platform's entry replaces both top-level values even where it lacks one, so a URL is
        // never paired with a signature from another place.
        url = text_member(*entry, "url");
        signature = text_member(*entry, "signature");
    }
    if (!url || !signature) return custom_error("更新清单里本平台（{}）的条目缺少 url 或 signature", platform);
    return Release{.version = *version,
                   .body = text_member(manifest, "notes"),
                   .download_url = *url,
                   .signature = *signature,
                   .raw = manifest};
}

}  // namespace tavik::updater
