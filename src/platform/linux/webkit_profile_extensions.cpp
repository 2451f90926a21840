/*
 * Keeps the list of extensions that belong to a browsing environment as a JSON file in its
 * profile's folder; their own files are neither copied nor run here. The public calls first get
 * the file's path from list_file, then read the whole list, and rewrite it if it changes, under
 * one mutex shared by all profiles. An extension's id is computed from its manifest's key or its
 * folder's path, so adding it again finds the same entry.
 */
#include <mutex>

#include "base/encoding.h"
#include "base/files.h"
#include "base/json.h"
#include "crypto/digest.h"
#include "platform/linux/webkit_profile_extensions.h"

namespace tavik::platform {
namespace {

constexpr std::string_view list_name = "extensions.json";
/// The list is read and rewritten whole; one profile's calls can come from several threads.
std::mutex list_mutex;

// Turns the first 16 bytes of the hash into 32 letters from a to p, one for each half byte: 0x3f
// gives "dp".
std::string id_of_value(std::string_view bytes) {
    const auto digest = crypto::digest(crypto::Hash::Sha256, bytes);
    std::string id;
    for (size_t i = 0; i < 16; ++i) {
        const auto b = static_cast<unsigned char>(digest[i]);
        id.push_back(static_cast<char>('a' + (b >> 4)));
        id.push_back(static_cast<char>('a' + (b & 0x0f)));
    }
    return id;
}

/// As the browsers that run extensions name an unpacked one: by its manifest's key, else by its folder.
std::string runtime_id(const std::filesystem::path& folder) {
    if (auto text = read_file(folder / "manifest.json", 16 << 20)) {
        if (auto manifest = parse_json(*text)) {
            if (auto key = string_at(*manifest, "key")) {
                if (auto der = base64_decode(*key)) return id_of_value(*der);
            }
        }
    }
    // Reached on any failure above: no manifest, bad JSON, no key or a key that isn't base64. Such
    // an extension gets another id when its folder moves.
    return id_of_value(folder.native());
}

Result<std::vector<ProfileExtension>> read_list(const std::filesystem::path& file) {
    std::vector<ProfileExtension> list;
    // No file yet means no extensions. A file that can't be read or parsed is an error instead,
    // which keeps the callers from writing over it.
    if (!path_exists(file)) return list;
    const auto parsed = TRY(parse_json(TRY(read_file(file, 16 << 20))));
    for (const auto& entry : elements(parsed)) {
        auto id = string_at(entry, "id");
        auto folder = string_at(entry, "folder");
        if (!id || !folder) continue;
        list.push_back(
            {.id = std::move(*id), .folder = std::move(*folder), .enabled = bool_at(entry, "enabled").value_or(true)});
    }
    return list;
}

Status write_list(const std::filesystem::path& file, const std::vector<ProfileExtension>& list) {
    Json entries = Json::array();
    for (const auto& entry : list) {
        entries.push_back({{"id", entry.id}, {"folder", entry.folder.native()}, {"enabled", entry.enabled}});
    }
    return write_file_atomically(file, dump_json_pretty(entries));
}

}  // namespace

WebKitProfileExtensions::WebKitProfileExtensions(MainLoop& loop, PageViews& views) : loop_(loop), views_(views) {}

Result<std::filesystem::path> WebKitProfileExtensions::list_file(const std::string& env) {
    // The profile is looked up on the main loop, and its folder is copied out. A missing profile
    // comes back as the error, one that keeps nothing as an empty optional.
    const auto folder = loop_.call([&]() -> Result<std::optional<std::filesystem::path>> {
        const auto* profile = views_.profile_of(env);
        if (!profile) return custom_error("浏览环境 {} 没有打开", env);
        return profile->data_folder;
    });
    if (!folder) return tl::make_unexpected(folder.error());
    if (!*folder) return custom_error("这个环境的 profile 什么都不保存，装不了扩展");
    return **folder / std::string(list_name);
}

Result<std::vector<ProfileExtension>> WebKitProfileExtensions::profile_extensions(const std::string& env) {
    const auto file = TRY(list_file(env));
    // Taken after list_file, so the lock isn't held while waiting for the main loop.
    std::lock_guard lock(list_mutex);
    return read_list(file);
}

Result<std::string> WebKitProfileExtensions::add_profile_extension(const std::string& env,
                                                                   const std::filesystem::path& folder) {
    const auto file = TRY(list_file(env));
    if (!is_folder(folder)) return custom_error("扩展目录不存在：{}", folder.native());
    std::lock_guard lock(list_mutex);
    auto list = TRY(read_list(file));
    auto id = runtime_id(folder);
    // An entry with the same id is replaced: adding A to the list A, B leaves B, A, with A enabled
    // even if it was off.
    std::erase_if(list, [&](const ProfileExtension& entry) { return entry.id == id; });
    list.push_back({.id = id, .folder = folder, .enabled = true});
    TRY(write_list(file, list));
    return id;
}

Status WebKitProfileExtensions::remove_profile_extension(const std::string& env, const std::string& id) {
    const auto file = TRY(list_file(env));
    std::lock_guard lock(list_mutex);
    auto list = TRY(read_list(file));
    // A count of zero means the id isn't listed; the file is then left untouched.
    if (!std::erase_if(list, [&](const ProfileExtension& entry) { return entry.id == id; }))
        return custom_error("扩展 {} 不在这个 profile 里", id);
    return write_list(file, list);
}

Status WebKitProfileExtensions::enable_profile_extension(const std::string& env, const std::string& id) {
    const auto file = TRY(list_file(env));
    std::lock_guard lock(list_mutex);
    auto list = TRY(read_list(file));
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const ProfileExtension& entry) { return entry.id == id; });
    if (found == list.end()) return custom_error("扩展 {} 不在这个 profile 里", id);
    found->enabled = true;
    return write_list(file, list);
}

}  // namespace tavik::platform
