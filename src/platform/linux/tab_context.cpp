#include "platform/linux/tab_context.h"

#include "base/files.h"
#include "base/log.h"

namespace tavik::platform {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser"};

/// Turns one of the engine's features off; false when this engine has no feature of that name.
bool turn_feature_off(WebKitSettings* settings, std::string_view identifier) {
    static const auto features = webkit_settings_get_all_features();
    for (gsize index = 0; index < webkit_feature_list_get_length(features); ++index) {
        auto* feature = webkit_feature_list_get(features, index);
        if (identifier != webkit_feature_get_identifier(feature)) continue;
        webkit_settings_set_feature_enabled(settings, feature, false);
        return true;
    }
    return false;
}

constexpr auto caches = WebKitWebsiteDataTypes(WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DISK_CACHE);

/// A list for the engine, which ends in a null.
class NullTerminated {
public:
    explicit NullTerminated(const std::vector<std::string>& texts) {
        for (const auto& text : texts) pointers_.push_back(text.c_str());
        pointers_.push_back(nullptr);
    }
    /// None for an empty list, which the engine reads as "nothing given".
    const char* const* or_null() { return pointers_.size() > 1 ? pointers_.data() : nullptr; }

private:
    std::vector<const char*> pointers_;
};

Result<Object<WebKitWebsiteDataManager>> open_store(const WebProfile& profile) {
    if (!profile.data_folder) return Object<WebKitWebsiteDataManager>(webkit_website_data_manager_new_ephemeral());
    const auto& folder = *profile.data_folder;
    for (const auto& inner : {folder / "data", folder / "cache"}) {
        TRY_OR(create_private_folders(inner),
               custom_error("浏览环境 {} 的数据文件夹建不了: {}", profile.env, error.message()));
    }
    Object<WebKitWebsiteDataManager> data(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", (folder / "data").c_str(),
                     "base-cache-directory", (folder / "cache").c_str(), nullptr)));
    // Without a file of their own, cookies stay in memory even in a profile that has a folder.
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data.get()),
                                                 (folder / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return data;
}

void route_through_listener(WebKitWebsiteDataManager* data, const WebProfile& profile) {
    if (!profile.proxy_port) {
        return webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_DEFAULT, nullptr);
    }
    // Only the environment's own bypass list: loopback addresses go through the listener like any other.
    const auto proxy = fmt::format("http://127.0.0.1:{}", *profile.proxy_port);
    NullTerminated bypass(profile.proxy_bypass);
    const Owned<WebKitNetworkProxySettings, webkit_network_proxy_settings_free> settings(
        webkit_network_proxy_settings_new(proxy.c_str(), bypass.or_null()));
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings.get());
}

/// As browsers weigh them: the first most, each next one a tenth less.
std::string accept_language(const std::vector<std::string>& languages) {
    std::string header;
    for (size_t i = 0; i < languages.size(); ++i) {
        if (i == 0) {
            header = languages[i];
        } else {
            header += fmt::format(",{};q=0.{}", languages[i], std::max<int>(9 - static_cast<int>(i - 1), 1));
        }
    }
    return header;
}

constexpr const char* extension_file = "libtavik_tab_extension.so";

/// Beside the program where it was built, in its library folder where it was installed.
Result<fs::path> page_extension_folder() {
    const auto programs = TRY(own_executable()).parent_path();
    for (const auto& folder : {programs / "tab-extension", programs.parent_path() / "lib/tavik/tab-extension"}) {
        if (is_file(folder / extension_file)) return folder;
    }
    return custom_error("内置浏览器缺少网页扩展 {}，请重新安装", extension_file);
}

/// Language tags alone: a header's value can carry nothing else.
std::vector<std::string> language_tags(const std::vector<std::string>& languages) {
    std::vector<std::string> tags;
    for (const auto& language : languages) {
        const bool is_tag = !language.empty() && std::ranges::all_of(language, [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        });
        if (is_tag) tags.push_back(language);
    }
    return tags;
}

/// The pages' own part, which the engine loads into every page process of this context.
Status load_page_extension(WebKitWebContext* context, const WebProfile& profile) {
    const auto folder = TRY(page_extension_folder());
    webkit_web_context_set_web_extensions_directory(context, folder.c_str());
    const auto tags = language_tags(profile.languages);
    const auto languages = tags.empty() ? std::string() : dump_json(Json(tags));
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new("(ss)", accept_language(tags).c_str(), languages.c_str()));
    return {};
}

}  // namespace

Result<std::unique_ptr<TabContext>> TabContext::open(const WebProfile& profile) {
    auto data = TRY(open_store(profile));
    route_through_listener(data.get(), profile);
    // The time zone is fixed when the context is made; another one takes another context.
    Object<WebKitWebContext> context(WEBKIT_WEB_CONTEXT(
        profile.time_zone ? g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                         "time-zone-override", profile.time_zone->c_str(), nullptr)
                          : g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(), nullptr)));
    webkit_web_context_set_sandbox_enabled(context.get(), true);
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_WEB_BROWSER);
    // The engine's store of icons stays shut, and so it fetches and decodes none: it would decode each on the main
    // loop at the size the file declares. The pages' side fetches and judges them (webkit_history.cpp).
    // The engine's preferred languages are one list for the whole program: the page extension sends each
    // environment's own.
    TRY(load_page_extension(context.get(), profile));
    return std::unique_ptr<TabContext>(new TabContext(profile, std::move(data), std::move(context)));
}

TabContext::TabContext(WebProfile profile, Object<WebKitWebsiteDataManager> data, Object<WebKitWebContext> context)
    : profile_(std::move(profile)), data_(std::move(data)), context_(std::move(context)) {}

Object<WebKitSettings> TabContext::settings() const {
    Object<WebKitSettings> settings(webkit_settings_new());
    // The engine looks up the names that a page asks it to look up ahead itself, around the environment's listener
    // and its exit; the older switch for it does nothing in this engine.
    if (!turn_feature_off(settings.get(), dns_prefetch_feature))
        logger.warn("[browser] 这个版本的网页引擎没有 {} 开关，网页预解析的域名可能绕过本环境的出口",
                    dns_prefetch_feature);
    if (profile_.user_agent) webkit_settings_set_user_agent(settings.get(), profile_.user_agent->c_str());
    // Every request for a window reaches the browser, which decides by the user's gesture itself.
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), true);
    webkit_settings_set_javascript_can_access_clipboard(settings.get(), false);
    return settings;
}

void TabContext::measure_memory(std::function<void(Result<uint64_t>)> done) const {
    const WhenReady ready([done = std::move(done)](GObject* source, GAsyncResult* result) {
        ErrorSlot error;
        GList* sites =
            webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, error.out());
        if (error.get()) return done(custom_error("站点数据读不出来: {}", error.message()));
        uint64_t bytes = 0;
        for (GList* site = sites; site; site = site->next) {
            bytes += webkit_website_data_get_size(static_cast<WebKitWebsiteData*>(site->data), WEBKIT_WEBSITE_DATA_ALL);
        }
        g_list_free_full(sites, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
        done(bytes);
    });
    webkit_website_data_manager_fetch(data_.get(), WEBKIT_WEBSITE_DATA_ALL, nullptr, ready.callback, ready.data);
}

void TabContext::clear(bool cache, std::function<void(Status)> done) const {
    const auto types = cache ? WEBKIT_WEBSITE_DATA_ALL : WebKitWebsiteDataTypes(WEBKIT_WEBSITE_DATA_ALL & ~caches);
    auto* data = data_.get();
    const WhenReady cleared([done = std::move(done), data](GObject*, GAsyncResult* result) {
        ErrorSlot error;
        if (!webkit_website_data_manager_clear_finish(data, result, error.out())) {
            return done(custom_error("站点数据清除失败: {}", error.message()));
        }
        // The engine's word that it cleared is not taken: what counts is that no cookie is left.
        const WhenReady counted([done, data](GObject*, GAsyncResult* result) {
            ErrorSlot error;
            GList* left = webkit_website_data_manager_fetch_finish(data, result, error.out());
            const auto sites = g_list_length(left);
            g_list_free_full(left, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
            if (error.get()) return done(custom_error("清除后读不出站点数据: {}", error.message()));
            if (sites > 0) return done(custom_error("站点数据没有清除干净：还有 {} 个站点的 Cookie", sites));
            done({});
        });
        webkit_website_data_manager_fetch(data, WEBKIT_WEBSITE_DATA_COOKIES, nullptr, counted.callback, counted.data);
    });
    webkit_website_data_manager_clear(data, types, 0, nullptr, cleared.callback, cleared.data);
}

void TabContext::clear_cache(std::function<void(Status)> done) const {
    auto* data = data_.get();
    const WhenReady cleared([done = std::move(done), data](GObject*, GAsyncResult* result) {
        ErrorSlot error;
        if (!webkit_website_data_manager_clear_finish(data, result, error.out())) {
            return done(custom_error("缓存清除失败: {}", error.message()));
        }
        done({});
    });
    webkit_website_data_manager_clear(data, caches, 0, nullptr, cleared.callback, cleared.data);
}

namespace {

uint64_t bytes_below(const fs::path& folder) {
    uint64_t bytes = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error)) bytes += it->file_size(error);
    }
    return bytes;
}

}  // namespace

std::optional<uint64_t> TabContext::folder_size(const WebProfile& profile) {
    if (!profile.data_folder) return std::nullopt;
    return bytes_below(*profile.data_folder);
}

std::optional<uint64_t> TabContext::cache_folder_size(const WebProfile& profile) {
    if (!profile.data_folder) return std::nullopt;
    return bytes_below(*profile.data_folder / "cache");
}

}  // namespace tavik::platform
