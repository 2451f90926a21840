/*
 * Turns the bytes of `manifest.json` into a `ManifestInfo`. The text passes a size limit, a UTF-8
 * check, the removal of byte order marks and a count of its values before it reaches the JSON
 * parser, and `manifest_info` then reads the parsed object field by field. There, only an empty
 * name or version is an error; other unusable fields are left out or get a default. Name, version
 * and description go through `resolve_manifest_message`, which may open a messages file for each
 * candidate locale, so the package folder must still exist at that point.
 */
#include "browser/extensions/manifest.h"

#include <fcntl.h>

#include <limits>
#include <unordered_set>

#include "base/files.h"
#include "base/text.h"
#include "browser/extensions/package_paths.h"

namespace tavik::browser::extensions {
namespace {

constexpr uint64_t messages_limit = 2 * 1024 * 1024;
/// Far above any real manifest; keeps a hostile one from being read whole into memory.
constexpr uint64_t manifest_limit = 16 * 1024 * 1024;
constexpr std::string_view bom = "\xEF\xBB\xBF";
/// Far above any real manifest or messages file. A parsed value costs many times its text (`[],` three bytes,
/// its value some fifty), so the count is bounded as well as the file.
constexpr uint64_t max_json_values = 200'000;

// The loop drops repeated marks too. The result is a view into the caller's text, which must
// outlive it.
std::string_view without_boms(std::string_view text) {
    while (text.starts_with(bom)) text.remove_prefix(bom.size());
    return text;
}

bool is_host_pattern(std::string_view entry) {
    return entry == "<all_urls>" || contains(entry, "://");
}

std::vector<std::string> texts_of(const Json& value) {
    std::vector<std::string> texts;
    // Entries that are not strings are skipped, so `["tabs", 5]` gives one text.
    for (const auto& entry : elements(value)) {
        if (auto text = as_string(entry)) texts.push_back(std::move(*text));
    }
    return texts;
}

/// Whether the text holds more values than `max_json_values`, counted without parsing it: each value but the
/// first follows an opening bracket or a comma outside a string.
bool too_many_values(std::string_view text) {
    // Starts at one for the outermost value: `[1,2]` counts one, one more for the bracket and one
    // for the comma, which makes three. An empty `[]` counts as two, so the count can run high.
    uint64_t values = 1;
    bool in_string = false;
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (in_string) {
            // Steps over the escaped character, so that `\"` does not end the string.
            if (c == '\\') {
                ++at;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if ((c == '[' || c == '{' || c == ',') && ++values > max_json_values) {
            return true;
        }
    }
    return false;
}

/// A list that keeps the first of equal texts, in order; a look-up per text, for a manifest may list many.
class UniqueList {
public:
    // Texts already in the list count as seen. The list is held by reference, so it must outlive
    // this object, and texts added to it by another route would not be noticed.
    explicit UniqueList(std::vector<std::string>& list) : list_(list), seen_(list.begin(), list.end()) {}
    void add(std::string value) {
        // `insert` gets a copy, so the value is still whole when it is moved into the list.
        if (seen_.insert(value).second) list_.push_back(std::move(value));
    }

private:
    std::vector<std::string>& list_;
    std::unordered_set<std::string> seen_;
};

/// Splits `permissions` or `optional_permissions` into API permissions and host patterns.
void split_permissions(const Json& value, std::vector<std::string>& apis, UniqueList& hosts) {
    // Only the hosts lose their duplicates; a repeated API permission stays repeated.
    for (auto& entry : texts_of(value)) {
        if (is_host_pattern(entry)) {
            hosts.add(std::move(entry));
        } else {
            apis.push_back(std::move(entry));
        }
    }
}

std::optional<std::string> normalized_text(const Json& value) {
    const auto text = as_string(value);
    return text ? normalize_package_path(*text) : std::nullopt;
}

/// A path, or the largest size's path of a size-to-path object (the later of two equal sizes).
std::optional<std::string> icon_of(const Json& value) {
    if (value.is_string()) return normalized_text(value);
    if (!value.is_object()) return std::nullopt;
    std::optional<uint64_t> best_size;
    std::string best;
    for (const auto& [key, path] : value.items()) {
        // Keys such as `16` count, while `16px` is skipped. The empty key needs its own test
        // because `all_of` is true for an empty range.
        if (!path.is_string() || key.empty() || !std::all_of(key.begin(), key.end(), is_ascii_digit)) continue;
        uint64_t size = 0;
        bool fits = true;
        for (const char c : key) {
            size = size * 10 + static_cast<uint64_t>(c - '0');
            // A size passes the 32-bit maximum before it could overflow 64 bits, and `fits` never
            // turns true again, so a very long key is rejected even after `size` wraps.
            if (size > std::numeric_limits<uint32_t>::max()) fits = false;
        }
        if (!fits) continue;
        // Different keys can give one size, as `16` and `016` do; `>=` lets the later one win.
        if (!best_size || size >= *best_size) {
            best_size = size;
            best = path.get<std::string>();
        }
    }
    if (!best_size) return std::nullopt;
    // Only the winner is normalized. If its path is refused there is no icon, even when a smaller
    // size had a usable one.
    return normalize_package_path(best);
}

Result<std::string> read_manifest_file(const fs::path& path) {
    const auto file = TRY(open_file(path, O_RDONLY));
    const auto size = TRY(size_of(file));
    // Tested before reading, since `read_file_start` allocates the full size at once.
    if (size > manifest_limit) return os_error(EFBIG);
    return read_file_start(file, size);
}

// In order of preference, for both the popup and the toolbar icon.
constexpr std::array<std::string_view, 3> action_keys = {"action", "browser_action", "page_action"};

}  // namespace

Result<Json> parse_manifest_text(std::string_view bytes) {
    if (!is_utf8(bytes)) return invalid_input("读不了 manifest.json：stream did not contain valid UTF-8");
    const auto text = without_boms(bytes);
    // Must come before `parse_json`: the limit is there to avoid building that many values.
    if (too_many_values(text)) return invalid_input("manifest.json 格式不对：more than {} values", max_json_values);
    auto parsed = parse_json(text);
    if (!parsed) return invalid_input("manifest.json 格式不对：{}", parsed.error().text);
    // Valid JSON such as `[]` or `5` ends here, so callers can rely on having an object.
    if (!parsed->is_object()) return invalid_input("manifest.json 格式不对");
    return std::move(*parsed);
}

Result<Json> parse_manifest_json(const fs::path& root) {
    auto bytes = read_manifest_file(root / "manifest.json");
    if (!bytes) return invalid_input("读不了 manifest.json：{}", bytes.error().text);
    return parse_manifest_text(*bytes);
}

std::vector<std::string> candidate_locales(const Json& manifest, std::string_view language) {
    std::vector<std::string> locales;
    // `zh-CN` gives `zh_CN` and `zh`. Duplicates are kept: `en` with a default locale of `en` is
    // listed twice.
    auto tag = replace_all(language, "-", "_");
    locales.push_back(tag);
    if (const auto cut = tag.find('_'); cut != std::string::npos) locales.push_back(tag.substr(0, cut));
    if (auto fallback = string_at(manifest, "default_locale")) locales.push_back(std::move(*fallback));
    return locales;
}

std::string resolve_manifest_message(const Json& manifest, const fs::path& root,
                                     const std::vector<std::string>& locales, std::string_view field) {
    auto text = string_at(manifest, field);
    if (!text) return {};
    // Eight is the length of `__MSG_` plus the closing `__`. Without the size test `__MSG__`,
    // seven characters whose two ends overlap, would pass and make `size() - 8` wrap around.
    if (!(text->size() >= 8 && text->starts_with("__MSG_") && text->ends_with("__"))) return *text;
    // `__MSG_appName__` has 15 characters, so 7 are taken from position 6, giving `appname`. Keys
    // are lowered as well before they are compared.
    const auto name = ascii_lower(std::string_view(*text).substr(6, text->size() - 8));
    for (const auto& locale : locales) {
        // The locale may come from the manifest itself; one that contains a `..` part is refused
        // by the path check and the next locale is tried.
        const auto bytes = read_package_file_limited(root, "_locales/" + locale + "/messages.json", messages_limit);
        if (!bytes) continue;
        // Invalid bytes do not cost the whole file here, unlike in the manifest. This `text` hides
        // the outer one, which is the fallback returned at the end.
        const auto text = to_utf8_lossy(*bytes);
        if (too_many_values(without_boms(text))) continue;
        const auto parsed = parse_json(without_boms(text));
        if (!parsed || !parsed->is_object()) continue;
        for (const auto& [key, entry] : parsed->items()) {
            if (ascii_lower(key) != name) continue;
            if (auto message = string_at(entry, "message")) return *message;
            // Ends the search in this file only: a matching key without a `message` text leads on
            // to the next locale.
            break;
        }
    }
    return *text;
}

Result<ManifestInfo> manifest_info(const Json& manifest, const fs::path& root, std::string_view language) {
    const auto locales = candidate_locales(manifest, language);
    ManifestInfo info;
    info.name = std::string(trim(resolve_manifest_message(manifest, root, locales, "name")));
    info.version = std::string(trim(resolve_manifest_message(manifest, root, locales, "version")));
    // The texts are trimmed by now, so a name of blanks counts as missing.
    if (info.name.empty() || info.version.empty())
        return invalid_input("manifest.json 缺少名称或版本，这不是有效的浏览器扩展");

    const auto& version = member(manifest, "manifest_version");
    // Limited before the cast, or 258 would become 2 in eight bits. A version of 7 becomes 3; one
    // that is absent, negative or a string becomes 2.
    info.manifest_version =
        version.is_number_unsigned() ? static_cast<uint8_t>(std::min<uint64_t>(version.get<uint64_t>(), 3)) : 2;

    // Both write straight into `info`. `hosts` gathers from `permissions`, `host_permissions` and
    // the content scripts, so a pattern named in all three is listed once, at its first place.
    UniqueList hosts(info.host_patterns), optional_hosts(info.optional_host_patterns);
    split_permissions(member(manifest, "permissions"), info.permissions, hosts);
    split_permissions(member(manifest, "optional_permissions"), info.optional_permissions, optional_hosts);
    for (auto& host : texts_of(member(manifest, "host_permissions"))) hosts.add(std::move(host));
    for (const auto& script : elements(member(manifest, "content_scripts"))) {
        for (auto& match : texts_of(member(script, "matches"))) hosts.add(std::move(match));
    }
    for (auto& host : texts_of(member(manifest, "optional_host_permissions"))) optional_hosts.add(std::move(host));

    const auto& policy = member(manifest, "content_security_policy");
    if (policy.is_string()) {
        info.policies.push_back(policy.get<std::string>());
    } else if (policy.is_object()) {
        // The object form holds several named policies; the names are dropped and only the texts
        // kept.
        for (const auto& [key, value] : policy.items()) {
            if (value.is_string()) info.policies.push_back(value.get<std::string>());
        }
    }

    for (const auto key : action_keys) {
        const auto& popup = member(member(manifest, key), "default_popup");
        // The first key with a string popup decides. If its path is refused, `popup_page` stays
        // empty and the later keys are not tried.
        if (popup.is_string()) {
            info.popup_page = normalized_text(popup);
            break;
        }
    }
    const auto& options_ui_page = member(member(manifest, "options_ui"), "page");
    // `options_page` is used only when `options_ui.page` is not a string, not when that path is
    // refused.
    info.options_page =
        normalized_text(options_ui_page.is_string() ? options_ui_page : member(manifest, "options_page"));
    info.description = std::string(trim(resolve_manifest_message(manifest, root, locales, "description")));

    info.icon = icon_of(member(manifest, "icons"));
    for (const auto key : action_keys) {
        // Unlike the popup, a refused icon path counts as none here, and the search goes on to the
        // next key.
        if (info.icon) break;
        info.icon = icon_of(member(member(manifest, key), "default_icon"));
    }
    info.connect_patterns = texts_of(member(member(manifest, "externally_connectable"), "matches"));
    info.update_url = string_at(manifest, "update_url");
    const auto key = string_at(manifest, "key");
    // An empty key counts as none; `read_extension_package` derives an id from the key only when
    // this is set.
    info.has_key = key && !key->empty();
    return info;
}

Result<ManifestInfo> read_manifest(const fs::path& root, std::string_view language) {
    const auto manifest = TRY(parse_manifest_json(root));
    return manifest_info(manifest, root, language);
}

}  // namespace tavik::browser::extensions
