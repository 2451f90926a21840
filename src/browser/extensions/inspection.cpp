#include <fcntl.h>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "browser/extensions/extensions.h"
#include "browser/extensions/package_paths.h"
#include "browser/extensions/package_reader.h"
#include "net/http_client.h"
#include "net/registrable_site.h"

namespace tavik::browser::extensions {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_ext"};

constexpr uint64_t max_package_file = 100ull * 1024 * 1024;
constexpr Duration download_timeout = std::chrono::seconds(120);
constexpr Duration download_connect_timeout = std::chrono::seconds(20);
/// The engine here reports no version of the browser whose stores we speak to.
constexpr std::string_view browser_version = "140.0.0.0";
constexpr std::string_view crx_magic = "Cr24";
constexpr std::string_view zip_magic = "PK\x03\x04";

enum class Store { Chrome, Edge };

struct StoreReference {
    std::string id;
    std::vector<Store> stores;
};

Failure unrecognised_store_value() {
    return invalid_input("请填写 Chrome 应用商店或 Edge 加载项里扩展详情页的链接，或 32 位扩展 ID");
}

std::string host_of(const std::string& address) {
    auto url = net::Url::parse(address);
    return url ? url->host() : std::string();
}

Result<StoreReference> recognise_store(std::string_view value, const StoreAddresses& stores) {
    const auto text = trim(value);
    if (is_extension_id(text)) return StoreReference{std::string(text), {Store::Chrome, Store::Edge}};
    const auto url = net::Url::parse(text);
    if (!url) return unrecognised_store_value();
    std::vector<Store> store;
    const auto host = url->host();
    if (host == host_of(stores.chrome_detail)) {
        store = {Store::Chrome};
    } else if (host == host_of(stores.chrome_legacy) && url->path().starts_with("/webstore")) {
        store = {Store::Chrome};
    } else if (host == host_of(stores.edge_detail)) {
        store = {Store::Edge};
    } else {
        return unrecognised_store_value();
    }
    for (const auto segment : split(url->path(), "/")) {
        if (is_extension_id(segment)) return StoreReference{std::string(segment), store};
    }
    return unrecognised_store_value();
}

std::string download_url(Store store, const std::string& id, const StoreAddresses& stores) {
    if (store == Store::Chrome) {
        return fmt::format(
            "{}/service/update2/crx?response=redirect&prodversion={}&acceptformat=crx2,crx3&x=id%3D{}%26uc",
            stores.chrome_update, browser_version, id);
    }
    return fmt::format(
        "{}/extensionwebstorebase/v1/crx?response=redirect&prod=chromiumcrx&prodchannel=&x=id%3D{}%26installsource%3Dondemand%26uc",
        stores.edge_update, id);
}

std::string detail_url(Store store, const std::string& id, const StoreAddresses& stores) {
    return store == Store::Chrome ? fmt::format("{}/detail/{}", stores.chrome_detail, id)
                                  : fmt::format("{}/addons/detail/{}", stores.edge_detail, id);
}

Failure network_failure(Store store, const std::string& why, const StoreAddresses& stores) {
    if (store == Store::Chrome) {
        const auto domain =
            net::registrable_site(host_of(stores.chrome_detail)).value_or(host_of(stores.chrome_detail));
        return http_error(
            "下载失败（{}）。Chrome 应用商店在国内需要代理：确认代理规则里 {} 走代理；也可以改用 Edge "
            "加载项的链接，或下载 .crx 文件后从本地安装",
            why, domain);
    }
    return http_error("下载失败（{}）。检查网络或代理设置；也可以下载 .crx 文件后从本地安装", why);
}

Failure download_too_large() {
    return invalid_input("安装包太大，不像正常的扩展，已停止下载");
}

}  // namespace

Result<PackageInput> Extensions::package_input(const ExtInput& input, std::stop_token stop) {
    switch (input.kind) {
        case ExtInputKind::Folder:
            if (!is_folder(input.value)) return invalid_input("请选择扩展所在的文件夹");
            return PackageInput{.form = PackageInput::Form::Folder, .path = input.value, .source = ExtSource::Folder};
        case ExtInputKind::File: {
            std::error_code error;
            const auto size = fs::file_size(input.value, error);
            if (error) return invalid_input("读不了这个文件：{}", error.message());
            if (size > max_package_file) return invalid_input("安装包太大，不像正常的扩展");
            // The file is read as the reader goes, never held whole.
            const auto file = TRY(open_file(input.value, O_RDONLY));
            const auto head = TRY(read_up_to(file, 4));
            if (head == crx_magic)
                return PackageInput{.form = PackageInput::Form::Crx, .path = input.value, .source = ExtSource::CrxFile};
            if (head == zip_magic)
                return PackageInput{.form = PackageInput::Form::Zip, .path = input.value, .source = ExtSource::ZipFile};
            return invalid_input("不是 .crx 或 .zip 扩展安装包");
        }
        case ExtInputKind::Store:
            break;
    }

    const auto& stores = needs_.stores;
    const auto reference = TRY(recognise_store(input.value, stores));
    auto& proxy = needs_.proxy;
    const auto port = proxy.local_proxies().ensure_local_proxy();
    auto route = net::ProxyChoice::application();
    if (port) route = net::ProxyChoice::through(TRY(net::Url::parse(fmt::format("http://127.0.0.1:{}", *port))));

    for (const auto store : reference.stores) {
        std::string body;
        bool too_large = false;
        net::HttpRequest request{
            .url = download_url(store, reference.id, stores),
            .headers = {{"User-Agent",
                         fmt::format("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                                     "Chrome/{} Safari/537.36",
                                     browser_version)}},
            .timeout = download_timeout,
            .connect_timeout = download_connect_timeout,
            .stop = stop,
            .proxy = route,
            .max_body_bytes = max_package_file,
        };
        request.sink = [&](const net::HttpResponse& head) -> Result<net::BodyWriter> {
            if (!head.ok()) return net::BodyWriter{};
            if (auto length = head.header("content-length")) {
                if (auto announced = parse_number<uint64_t>(*length); announced && *announced > max_package_file) {
                    too_large = true;
                    return download_too_large();
                }
            }
            return net::BodyWriter([&](std::string_view bytes) -> Status {
                if (body.size() + bytes.size() > max_package_file) {
                    too_large = true;
                    return download_too_large();
                }
                body.append(bytes);
                return {};
            });
        };
        auto response = needs_.http.send(request);
        if (too_large) return download_too_large();
        if (!response) {
            if (response.error().kind == net::HttpError::Kind::TooLarge) return download_too_large();
            if (response.error().kind == net::HttpError::Kind::Stopped) return cancelled();
            return network_failure(store, response.error().text, stores);
        }
        if (response->status == 204 || response->status == 404) continue;
        if (!response->ok()) return http_error("商店返回 {}，下载失败", net::status_text(response->status));
        if (body.empty()) continue;
        if (!body.starts_with(crx_magic)) return invalid_input("下载到的不是扩展安装包");
        return PackageInput{.form = PackageInput::Form::Crx,
                            .bytes = std::move(body),
                            .expected_id = reference.id,
                            .store_url = detail_url(store, reference.id, stores),
                            .source = store == Store::Chrome ? ExtSource::ChromeStore : ExtSource::EdgeStore};
    }
    return not_found("商店里找不到这个扩展（ID：{}）", reference.id);
}

Result<ExtPreview> Extensions::inspect(const ExtInput& input, const std::string& language, std::stop_token stop) {
    purge_staging();
    const auto staging = TRY(begin_staging());
    const auto& token = staging.first;
    const auto& work_folder = staging.second;
    auto staged = [&]() -> Result<ExtensionPackage> {
        const auto source = TRY(package_input(input, stop));
        return read_extension_package(source, work_folder, language, needs_.clock);
    }();
    if (!staged) {
        discard_work_folder(token);
        return tl::make_unexpected(staged.error());
    }
    auto& package = *staged;
    ExtPreview preview{
        .token = token,
        .id = package.id,
        .name = package.manifest.name,
        .version = package.manifest.version,
        .description = package.manifest.description,
        .source = package.source,
        .store_url = package.store_url,
        .signature = package.signature,
        .report = package.report,
        .icon = package.manifest.icon ? icon_data_url(package.root, *package.manifest.icon) : std::nullopt,
        .manifest_version = package.manifest.manifest_version};
    if (package.id) {
        auto installed = get_extension(*package.id);
        if (!installed) {
            release_token(token);
            return tl::make_unexpected(installed.error());
        }
        if (*installed) {
            preview.installed_version = (*installed)->version;
            auto envs = extension_env_ids(*package.id);
            if (!envs) {
                release_token(token);
                return tl::make_unexpected(envs.error());
            }
            preview.installed_envs = std::move(*envs);
        }
    }
    logger.info("[ext] 检查扩展「{}」{}（来源 {}，风险 {}）", preview.name, preview.version, enum_name(preview.source),
                enum_name(preview.report.level));
    {
        std::lock_guard lock(staging_mutex_);
        staged_.insert_or_assign(token, std::move(package));
        tokens_in_use_.erase(token);
    }
    return preview;
}

}  // namespace tavik::browser::extensions
