#include "maintenance/backup/webdav.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/text.h"
#include "maintenance/backup/backup_file.h"

namespace tavik::maintenance {
namespace {

constexpr std::pair<std::string_view, int> local_networks[] = {
    {"127.0.0.0", 8},    {"10.0.0.0", 8}, {"172.16.0.0", 12}, {"192.168.0.0", 16},
    {"169.254.0.0", 16}, {"::1", 128},    {"fc00::", 7},      {"fe80::", 10}};

bool is_local(const net::Url& url) {
    const auto ip = url.ip();
    if (!ip) return url.host() == "localhost";
    return std::ranges::any_of(local_networks, [&](const auto& network) {
        return ip->is_in(*net::IpAddress::parse(network.first), network.second);
    });
}

bool is_refusal(int status) {
    return status == 401 || status == 403;
}

Status check_webdav_status(std::string_view action, int status) {
    if (status >= 200 && status < 300) return {};
    if (is_refusal(status))
        return permission_denied("{} 失败：用户名或密码错误（{}）", action, net::status_text(status));
    if (status == 404) return not_found("{} 失败：404，请确认 WebDAV URL 和远端文件夹已存在", action);
    return http_error("{} 失败：HTTP {}", action, net::status_text(status));
}

/// The text of the first element of that name, whatever prefix the server gives it.
std::optional<std::string> extract_tag_text(std::string_view xml, std::string_view name) {
    const auto opened = split_once(xml, fmt::format("{}>", name));
    const auto closed = opened ? split_once(opened->second, "</") : std::nullopt;
    if (!closed) return std::nullopt;
    return std::string(trim(closed->first));
}

}  // namespace

Status check_webdav_url(std::string_view address) {
    const auto url = TRY_OR(net::Url::parse(trim(address)), invalid_input("WebDAV 地址无效：{}", error.text));
    if (!url.is_http()) return invalid_input("不支持的协议 {}://，WebDAV 地址应以 https:// 开头", url.scheme());
    if (url.scheme() == "https" || is_local(url)) return {};
    return invalid_input(
        "WebDAV 地址必须以 https:// 开头 —— http 下账号密码会明文传输。只有本机或局域网 IP（如 192.168.x.x）允许 http");
}

Result<WebDavConnection> WebDavConnection::open(const net::HttpClient& http, const WebDavAccount& account,
                                                std::stop_token stop) {
    if (is_blank(account.url)) return invalid_input("WebDAV 未配置");
    TRY(check_webdav_url(account.url));
    return WebDavConnection(http, account, std::move(stop));
}

WebDavConnection::WebDavConnection(const net::HttpClient& http, const WebDavAccount& account, std::stop_token stop)
    : http_(http),
      stop_(std::move(stop)),
      authorization_("Basic " + base64_encode(fmt::format("{}:{}", trim(account.username), account.password.expose()))),
      base_url_(strip_end(trim(account.url), "/")),
      folder_path_(strip(trim(account.remote_dir), "/")),
      folder_url_(folder_path_.empty() ? base_url_ : base_url_ + "/" + folder_path_),
      file_url_(fmt::format("{}/{}", folder_url_, remote_file_name)) {}

Status WebDavConnection::test() const {
    const auto response = TRY_OR(propfind(folder_url_), http_error("连接 {} 失败: {}", folder_url_, error.text));
    return response.status == 404 ? ensure_folders() : check_webdav_status("测试连接", response.status);
}

Status WebDavConnection::upload(const std::string& bytes) const {
    int status = TRY(put(bytes));
    if (status == 404 || status == 409) {
        TRY(ensure_folders());
        status = TRY(put(bytes));
    }
    return check_webdav_status("上传到云端", status);
}

Result<SyncPreview> WebDavConnection::preview() const {
    const auto response = TRY(propfind(file_url_));
    if (response.status == 404) return SyncPreview();
    TRY(check_webdav_status("查询远端文件", response.status));
    const auto length = extract_tag_text(response.body, "getcontentlength").value_or("");
    return SyncPreview{.exists = true,
                       .size_bytes = parse_number<uint64_t>(length).value_or(0),
                       .last_modified = extract_tag_text(response.body, "getlastmodified")};
}

Result<std::string> WebDavConnection::download() const {
    std::string bytes;
    auto get = request("GET", file_url_);
    get.sink = [&](const net::HttpResponse& head) -> Result<net::BodyWriter> {
        if (head.status == 404) return not_found("云端未找到 {}（先 push 一次再 pull）", remote_file_name);
        TRY(check_webdav_status("从云端下载", head.status));
        TRY(check_backup_size(parse_number<uint64_t>(head.header("content-length").value_or("")).value_or(0)));
        return [&](std::string_view chunk) -> Status {
            TRY(check_backup_size(bytes.size() + chunk.size()));
            bytes += chunk;
            return {};
        };
    };
    TRY(http_.send(get));
    return bytes;
}

net::HttpRequest WebDavConnection::request(std::string method, std::string url, net::Headers headers) const {
    headers.emplace_back("Authorization", authorization_.expose());
    return {.method = std::move(method), .url = std::move(url), .headers = std::move(headers), .stop = stop_};
}

net::HttpResult WebDavConnection::propfind(std::string url) const {
    return http_.send(request("PROPFIND", std::move(url), {{"Depth", "0"}}));
}

Result<int> WebDavConnection::put(const std::string& bytes) const {
    auto upload = request("PUT", file_url_, {{"Content-Type", "application/octet-stream"}});
    upload.body = bytes;
    // The 200 of a login page at the end of a redirect would pass for a stored backup.
    upload.redirects = net::never_redirect;
    return TRY(http_.send(upload)).status;
}

Status WebDavConnection::ensure_folders() const {
    auto url = base_url_;
    for (const auto level : split(folder_path_, "/")) {
        if (is_blank(level)) continue;
        url += fmt::format("/{}", trim(level));
        TRY(make_folder(url));
    }
    if (url == base_url_) return not_found("测试连接 失败：{} 返回 404，请检查服务器 URL 是否正确", folder_url_);
    return {};
}

Status WebDavConnection::make_folder(const std::string& url) const {
    auto make = request("MKCOL", url + "/");
    make.redirects = net::never_redirect;
    const auto response = TRY_OR(http_.send(make), http_error("创建云端文件夹 {} 失败: {}", url, error.text));
    // Servers say in these two ways that the folder is already there.
    if (response.ok() || response.status == 301 || response.status == 405) return {};
    if (is_refusal(response.status)) return permission_denied("创建云端文件夹失败：用户名或密码错误");
    return http_error("自动创建云端文件夹 {} 失败：HTTP {}。请手动在 WebDAV 服务里建好该文件夹后重试", url,
                      net::status_text(response.status));
}

}  // namespace tavik::maintenance
