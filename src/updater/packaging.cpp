/*
 * Works out which release addresses and public key the updater uses, by laying the install tree's
 * packaging file over the built-in settings. update_settings decides whether there is a file to
 * read, and read_packaging then replaces the key, the address list or both in its own copy. A
 * failure returns an error in place of the settings, so a half-applied file never reaches the
 * caller.
 */
#include "updater/packaging.h"

#include "updater/sources.h"

namespace tavik::updater {
namespace {

constexpr size_t max_packaging_bytes = 1 << 20;

// An absent key gives nullopt and leaves the built-in value, while a present one of another type,
// null included, is an error.
Result<std::optional<std::string>> optional_text(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    if (!found->is_string()) return custom_error("plugins.updater.{} 必须是字符串", key);
    return found->get<std::string>();
}

Result<UpdateSettings> read_packaging(const fs::path& file, UpdateSettings settings) {
    const auto text = TRY_OR(read_file(file, max_packaging_bytes), custom_error("读取 {} 失败：{}", file, error.text));
    const auto json = TRY_OR(parse_json(text), custom_error("{} 不是 JSON：{}", file, error.text));
    const Json* updater = nullptr;
    if (const auto plugins = json.is_object() ? json.find("plugins") : json.end();
        plugins != json.end() && plugins->is_object()) {
        if (const auto found = plugins->find("updater"); found != plugins->end() && found->is_object()) {
            updater = &*found;
        }
    }
    if (!updater) return settings;
    if (auto key = TRY(optional_text(*updater, "pubkey"))) settings.public_key = std::move(*key);
    const auto endpoints = updater->find("endpoints");
    if (endpoints == updater->end()) return settings;
    if (!endpoints->is_array() || endpoints->empty()) {
        return custom_error("plugins.updater.endpoints 必须是非空的地址列表");
    }
    // The file's list replaces the built-in one rather than adding to it.
    settings.endpoints.clear();
    for (const auto& endpoint : *endpoints) {
        if (!endpoint.is_string() || !(endpoint.get<std::string>().starts_with("https://") ||
                                       endpoint.get<std::string>().starts_with("http://"))) {
            return custom_error("plugins.updater.endpoints 里有不是 http(s) 地址的项：{}", endpoint.dump());
        }
        const auto url = endpoint.get<std::string>();
        settings.endpoints.push_back({source_label(url), url});
    }
    return settings;
}

}  // namespace

Result<UpdateSettings> update_settings(const std::optional<fs::path>& install_root, UpdateSettings built_in) {
    if (!install_root) return built_in;
    const auto file = *install_root / packaging_file_in_tree;
    std::error_code unreadable;
    // symlink_status looks at the link itself, so a link whose target is gone still goes to
    // read_packaging instead of counting as no file.
    if (!fs::exists(fs::symlink_status(file, unreadable))) return built_in;
    return read_packaging(file, std::move(built_in));
}

}  // namespace tavik::updater
