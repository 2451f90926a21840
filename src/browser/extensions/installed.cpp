#include "base/encoding.h"
#include "base/files.h"
#include "base/log.h"
#include "base/random.h"
#include "base/scope_exit.h"
#include "base/text.h"
#include "browser/extensions/extensions.h"
#include "browser/extensions/manifest.h"
#include "browser/extensions/package_paths.h"
#include "browser/extensions/unpack.h"

namespace tavik::browser::extensions {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::browser_ext"};

std::string local_id() {
    return "local-" + uuid_hex();
}

/// As the log lines write a list: ["a", "b"].
std::string quoted_list(const std::vector<std::string>& ids) {
    std::vector<std::string> quoted;
    for (const auto& id : ids) quoted.push_back(fmt::format("\"{}\"", id));
    return "[" + join(quoted, ", ") + "]";
}

/// A name beside `folder` that nothing has, for a folder moved aside.
fs::path aside_name(const fs::path& folder, std::string_view why) {
    return folder.parent_path() /
           fmt::format(".{}-{}-{}", folder.filename().string(), why, hex_encode(random_bytes(6)));
}

Status rename_folder(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    if (error) return os_error(error);
    return {};
}

/// Gives the manifest the developer's key, so that every profile knows the extension by the package's id.
Status write_manifest_key(const fs::path& root, const std::string& public_key) {
    auto manifest = TRY(parse_manifest_json(root));
    const auto key = string_at(manifest, "key");
    if (key && !key->empty()) return {};
    manifest["key"] = base64_encode(public_key);
    return write_file_atomically(root / "manifest.json", dump_json_pretty(manifest) + "\n", 0644);
}

std::vector<std::string> union_of(std::vector<std::string> a, const std::vector<std::string>& b) {
    for (const auto& id : b) {
        if (std::find(a.begin(), a.end(), id) == a.end()) a.push_back(id);
    }
    return a;
}

/// The old folder, when there is one, is moved aside rather than deleted: until the new one stands in its place,
/// the installed extension keeps its files.
class FolderSwap {
public:
    static Result<FolderSwap> put_in_place(const fs::path& root, const fs::path& target) {
        FolderSwap swap(target);
        TRY(create_private_folders(target.parent_path()));
        if (path_exists_or_link(target)) {
            swap.aside_ = aside_name(target, "old");
            TRY(rename_folder(target, *swap.aside_));
        }
        if (auto moved = swap.move_in(root); !moved) {
            swap.restore();
            return tl::make_unexpected(moved.error());
        }
        return swap;
    }

    /// The new folder goes and the old one comes back.
    void restore() {
        std::error_code ignored;
        fs::remove_all(target_, ignored);
        if (aside_) {
            if (auto back = rename_folder(*aside_, target_); !back)
                logger.warn("[ext] 旧的扩展目录没能放回原处（留在 {}）：{}", aside_->native(), back.error().text);
        }
        aside_.reset();
    }

    /// The new folder stays; the old one goes.
    void commit() {
        if (!aside_) return;
        std::error_code error;
        fs::remove_all(*aside_, error);
        if (error) logger.warn("[ext] 删旧的扩展目录失败：{}", error.message());
        aside_.reset();
    }

private:
    explicit FolderSwap(fs::path target) : target_(std::move(target)) {}

    Status move_in(const fs::path& root) {
        if (rename_folder(root, target_)) return {};
        // Another file system: a full copy beside the target first, then one rename.
        const auto copy = aside_name(target_, "new");
        if (auto copied = copy_extension_folder(root, copy); !copied) {
            std::error_code ignored;
            fs::remove_all(copy, ignored);
            return copied;
        }
        return rename_folder(copy, target_);
    }

    fs::path target_;
    std::optional<fs::path> aside_;
};

}  // namespace

Result<BrowserExtension> Extensions::install(const std::string& token, const std::vector<std::string>& envs,
                                             bool accept_risk) {
    auto package = take_staged(token);
    if (!package) return not_found("这次检查已过期，请重新添加扩展");
    // Whatever the outcome, this inspection is used up.
    const ScopeExit discard([&] { discard_work_folder(token); });
    return install_package(*package, envs, accept_risk);
}

Result<BrowserExtension> Extensions::install_package(ExtensionPackage& package, const std::vector<std::string>& envs,
                                                     bool accept_risk) {
    if (package.report.level == RiskLevel::Blocked) return dangerous_operation("这个扩展没通过安全检查，不能安装");
    if (package.report.level == RiskLevel::High && !accept_risk)
        return permission_denied("这是高风险扩展，需要先确认「我已了解风险」");
    const auto resolved = TRY(resolve_ext_env(envs));
    const auto id = package.id.value_or(local_id());
    const auto folder = TRY(extension_dir(needs_.app_data, id));
    if (package.public_key) TRY(write_manifest_key(package.root, *package.public_key));
    const auto existing = TRY(get_extension(id));

    auto swap = TRY(FolderSwap::put_in_place(package.root, folder));
    const auto now = needs_.clock.unix_millis() / 1000;
    const auto& manifest = package.manifest;
    ExtensionRow row{.id = id,
                     .runtime_id = package.public_key || manifest.has_key ? std::optional(id) : std::nullopt,
                     .name = manifest.name,
                     .version = manifest.version,
                     .description = manifest.description,
                     .source = std::string(enum_name(package.source)),
                     .store_url = package.store_url,
                     .options_page = manifest.options_page,
                     .popup_page = manifest.popup_page,
                     .icon_path = manifest.icon,
                     .signature = std::string(enum_name(package.signature)),
                     .risk_level = std::string(enum_name(package.report.level)),
                     .report = dump_record(package.report),
                     .installed_at = existing ? existing->installed_at : now,
                     .updated_at = now};
    const auto old_envs = extension_env_ids(id);
    auto stored = needs_.db.execute(
        "INSERT INTO browser_extensions (id, runtime_id, name, version, description, source, store_url, options_page, "
        "popup_page, icon_path, signature, risk_level, report, installed_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, "
        "?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15) ON CONFLICT(id) DO UPDATE SET runtime_id = excluded.runtime_id, "
        "name = excluded.name, version = excluded.version, description = excluded.description, source = "
        "excluded.source, store_url = excluded.store_url, options_page = excluded.options_page, popup_page = "
        "excluded.popup_page, icon_path = excluded.icon_path, signature = excluded.signature, risk_level = "
        "excluded.risk_level, report = excluded.report, updated_at = excluded.updated_at",
        {row.id, row.runtime_id, row.name, row.version, row.description, row.source, row.store_url, row.options_page,
         row.popup_page, row.icon_path, row.signature, row.risk_level, row.report, row.installed_at, row.updated_at});
    if (!stored || !old_envs) {
        // The row still names the old version, so its folder comes back.
        swap.restore();
        return tl::make_unexpected(!stored ? stored.error() : old_envs.error());
    }
    swap.commit();
    TRY(set_extension_envs(id, resolved));
    if (row.runtime_id) remove_pending_removal(*row.runtime_id);
    logger.info("[ext] 已{}扩展「{}」{}（{}），开启环境：{}", existing ? "更新" : "安装", row.name, row.version, id,
                quoted_list(resolved));
    apply_extension_to_open_envs(union_of(*old_envs, resolved), existing ? existing->runtime_id : std::nullopt);
    return extension_from_row(row, resolved);
}

Result<std::vector<BrowserExtension>> Extensions::list() const {
    std::map<std::string, std::vector<std::string>> envs;
    TRY(needs_.db.for_each("SELECT ext_id, env_id FROM browser_extension_envs ORDER BY ext_id, env_id", {},
                           [&](store::Row& row) {
                               auto ext = row.next<std::string>();
                               envs[ext].push_back(row.next<std::string>());
                           }));
    std::vector<BrowserExtension> extensions;
    for (const auto& row : TRY(list_extensions())) extensions.push_back(extension_from_row(row, envs[row.id]));
    return extensions;
}

Result<BrowserExtension> Extensions::set_envs(const std::string& id, const std::vector<std::string>& envs) {
    const auto row = TRY(get_extension(id));
    if (!row) return not_found("扩展不存在");
    const auto resolved = TRY(resolve_ext_env(envs));
    const auto old_envs = TRY(extension_env_ids(id));
    TRY(set_extension_envs(id, resolved));
    logger.info("[ext] 扩展「{}」开启环境改为 {}", row->name, quoted_list(resolved));
    std::vector<std::string> left;
    for (const auto& env : old_envs) {
        if (std::find(resolved.begin(), resolved.end(), env) == resolved.end()) left.push_back(env);
    }
    close_extension_pages(left, row->runtime_id);
    apply_extension_to_open_envs(union_of(old_envs, resolved), std::nullopt);
    return extension_from_row(*row, resolved);
}

Status Extensions::uninstall(const std::string& id) {
    const auto row = TRY(get_extension(id));
    if (!row) return not_found("扩展不存在");
    const auto envs = TRY(extension_env_ids(id));
    TRY(needs_.db.execute("DELETE FROM browser_extensions WHERE id = ?1", {id}));
    // Foreign keys may be off: the environment rows go by hand as well.
    TRY(needs_.db.execute("DELETE FROM browser_extension_envs WHERE ext_id = ?1", {id}));
    if (row->runtime_id) add_pending_removal(*row->runtime_id);
    close_extension_pages(envs, row->runtime_id);
    apply_extension_to_open_envs(envs, std::nullopt);
    logger.info("[ext] 已卸载扩展「{}」（{}）", row->name, id);

    // Only what this uninstall moved aside is deleted later: a reinstall meanwhile gets a folder of its own.
    const auto folder = extension_dir(needs_.app_data, id);
    if (folder && path_exists_or_link(*folder)) {
        const auto aside = aside_name(*folder, "removed");
        if (auto moved = rename_folder(*folder, aside); moved) {
            remove_later(aside);
        } else {
            logger.warn("[ext] 删扩展文件失败（下次启动不影响使用）：{}", moved.error().text);
        }
    }
    return {};
}

void Extensions::tidy_extension_folders() {
    auto entries = list_folder(needs_.app_data / "browser-extensions");
    if (!entries) return;
    for (const auto& entry : *entries) {
        const auto name = entry.filename().string();
        if (!name.starts_with('.')) continue;
        // ".<id>-<why>-<hex>", as `aside_name` wrote it before a run ended midway.
        const auto last = name.rfind('-');
        const auto why_start = last == std::string::npos ? std::string::npos : name.rfind('-', last - 1);
        if (why_start == std::string::npos || why_start < 2) continue;
        const auto id = name.substr(1, why_start - 1);
        const auto why = name.substr(why_start + 1, last - why_start - 1);
        const auto folder = entry.parent_path() / id;
        std::error_code error;
        if (why == "old" && !path_exists_or_link(folder)) {
            // An update that ended before its new folder stood: the old one is still the installed copy.
            fs::rename(entry, folder, error);
        } else if (is_one_of(why, {"old", "new", "removed"})) {
            fs::remove_all(entry, error);
        }
        if (error) logger.warn("[ext] 整理扩展目录 {} 失败：{}", name, error.message());
    }
}

void Extensions::remove_later(fs::path aside) {
    removals_.spawn([this, aside = std::move(aside)](std::stop_token stop) {
        needs_.pause(removal_delay, stop);
        std::error_code error;
        fs::remove_all(aside, error);
        if (error) logger.warn("[ext] 删扩展文件失败（下次启动不影响使用）：{}", error.message());
    });
}

void Extensions::close_extension_pages(const std::vector<std::string>& envs,
                                       const std::optional<std::string>& runtime_id) {
    if (!runtime_id) return;
    const auto prefix = fmt::format("chrome-extension://{}/", *runtime_id);
    needs_.tabs->close_tabs_at(envs, prefix);
}

Status Extensions::open_page(const std::string& window, const std::string& id, const std::string& page) {
    const auto row = TRY(get_extension(id));
    if (!row) return not_found("扩展不存在");
    const auto& path = page == "options" ? row->options_page : page == "popup" ? row->popup_page : std::nullopt;
    if (!path) return invalid_input("这个扩展没有这个页面");
    const auto env = needs_.tabs->window_env(window);
    const auto envs = TRY(extension_env_ids(id));
    if (std::find(envs.begin(), envs.end(), env) == envs.end())
        return invalid_input("当前环境没有开启这个扩展，先在扩展管理里打开它");
    return custom_error("内置浏览器的引擎（WebKitGTK）不能运行浏览器扩展，所以打不开扩展的页面");
}

}  // namespace tavik::browser::extensions
