/*
 * Looks for cargo settings that could divert a publishing run, and refuses the run if it finds
 * some. The scan climbs from the project folder to the root, scan_file parses each config it
 * meets, and findings_of names the suspicious keys. Findings are collected over all folders so
 * that one refusal lists them together, but a file that can't be read or parsed ends the scan at
 * once.
 */
#include "tools/publishing/cargo_config_scan.h"

#include <toml++/toml.h>

#include "base/text.h"

namespace tavik::tools {
namespace {

/// Every setting under these can send the token elsewhere or change what runs.
constexpr std::string_view hijacking_tables[] = {
    "http", "registry", "registries", "source", "credential-alias", "include", "patch", "paths", "unstable",
};
// Only these keys of the build table are reported, because they name programs to run; others, such
// as jobs, pass.
constexpr std::string_view hijacking_build_keys[] = {"rustc", "rustc-wrapper", "rustc-workspace-wrapper", "rustdoc"};

// Canonical paths see through symbolic links and dots. If either path can't be resolved, for
// instance because it doesn't exist, the plain paths are compared.
bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code failed_a;
    std::error_code failed_b;
    const auto canonical_a = fs::canonical(a, failed_a);
    const auto canonical_b = fs::canonical(b, failed_b);
    if (!failed_a && !failed_b) return canonical_a == canonical_b;
    return a == b;
}

std::vector<std::string> findings_of(const toml::table& config) {
    std::vector<std::string> findings;
    for (const auto& [key, value] : config) {
        const auto name = key.str();
        const auto* table = value.as_table();
        if (is_one_of(name, hijacking_tables)) {
            // A value without sub-keys is reported by its bare name, as with a paths array. A
            // table is reported key by key, so proxy under http gives http.proxy.
            if (!table || table->empty()) {
                findings.emplace_back(name);
                continue;
            }
            for (const auto& [sub_key, ignored] : *table) findings.push_back(fmt::format("{}.{}", name, sub_key.str()));
        } else if (name == "build" && table) {
            for (const auto& [sub_key, ignored] : *table) {
                if (is_one_of(sub_key.str(), hijacking_build_keys))
                    findings.push_back(fmt::format("build.{}", sub_key.str()));
            }
        }
    }
    return findings;
}

Status scan_file(const fs::path& file, std::vector<std::string>& findings) {
    const auto text = TRY_OR(read_file(file), executor_failed("读取 {} 失败: {}", file, error.text));
    try {
        for (const auto& finding : findings_of(toml::parse(text, file.native()))) {
            findings.push_back(fmt::format("{} → {}", file, finding));
        }
    } catch (const toml::parse_error& error) {
        // A file that can't be parsed can't be ruled out either, so it counts as a refusal.
        return permission_denied("{} 不是合法 TOML，无法确认其中没有劫持发布的配置，已拒绝: {}", file,
                                 error.description());
    }
    return {};
}

}  // namespace

Status scan_project_cargo_config(const fs::path& project, const std::optional<fs::path>& cargo_home) {
    std::vector<std::string> findings;
    for (auto folder = project;; folder = folder.parent_path()) {
        const auto config_folder = folder / ".cargo";
        if (is_folder(config_folder) && !(cargo_home && same_folder(config_folder, *cargo_home))) {
            for (const auto* name : {"config.toml", "config"}) {
                if (is_file(config_folder / name)) TRY(scan_file(config_folder / name, findings));
            }
        }
        // The root is its own parent, which ends the climb. The project path must be absolute for
        // the climb to reach the real ancestors.
        if (folder == folder.parent_path()) break;
    }
    if (findings.empty()) return {};
    return permission_denied(
        "项目级 cargo 配置里有可能劫持发布（换 registry / 代理截流 / 拉起外部程序）的设置，已拒绝：\n  {}\n"
        "这些设置请放到用户级 CARGO_HOME 配置里，或发布前临时移走。",
        join(findings, "\n  "));
}

}  // namespace tavik::tools
