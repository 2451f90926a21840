/*
 * Reports on one crate from public web services, with no credential involved. crate_info checks
 * the arguments, fetches the crate, then its owners, then the documentation status, and the
 * helpers turn each reply into lines of text. The crate reply decides whether there is a report at
 * all, while an HTTP error from the later two only changes their line. A request that fails
 * outright ends the call at any stage.
 */
#include "base/text.h"
#include "gate/schema.h"
#include "tools/publishing/crates_registry.h"
#include "tools/publishing/tools.h"
#include "vault/cargo_registry_profile.h"

namespace tavik::tools {
namespace {

using namespace gate;

// The heading in append_version_lines spells out the number 10, so the two must change together.
constexpr size_t listed_versions = 10;
constexpr size_t quoted_body_chars = 300;

struct InfoArgs {
    std::string name;
    std::optional<std::string> version;
};
TAVIK_RECORD(InfoArgs, name, version)

std::string text_of(const Json& object, std::string_view key) {
    return string_at(object, key).value_or("");
}

// Only a 200 reply with a boolean doc_status tells whether the build worked. A 404 is kept apart
// because a fresh release has no record yet. Whatever else arrives, including a 200 without that
// field, ends in the last line with its status.
std::string docs_status_text(const RegistryAnswer& answer) {
    if (answer.status == 200) {
        if (const auto built = bool_at(answer.body, "doc_status")) {
            return *built ? "✓ 已构建" : fmt::format("✗ 构建失败（去 {} 看构建日志）", docs_service_name);
        }
    }
    if (answer.status == 404) return "尚无记录（刚发布通常要 5–20 分钟；或版本号有误）";
    return fmt::format("查询失败（HTTP {}）", answer.status);
}

std::string owners_text(const Json& owners) {
    std::vector<std::string> names;
    for (const auto& user : elements(member(owners, "users"))) {
        names.push_back(fmt::format("{}（{}）", text_of(user, "login"), text_of(user, "kind")));
    }
    // The caller doesn't check the status of the owners reply, so the wording covers both a failed
    // query and an empty list.
    return names.empty() ? "（查询失败或为空）" : join(names, "、");
}

void append_version_lines(std::string& report, const Json& versions) {
    if (!versions.empty()) {
        // Takes the first element as the latest version and so relies on the order of the reply.
        // The check for an empty list must come before it, as front() needs an element.
        const auto& latest = versions.front();
        const auto rust_version = text_of(latest, "rust_version");
        report += fmt::format("最新版本元数据：license {} · rust_version {}\n", text_of(latest, "license"),
                              rust_version.empty() ? "（未声明）" : rust_version);
    }
    report += fmt::format("版本（共 {}，最近 10 个）：\n", versions.size());
    for (size_t i = 0; i < std::min(versions.size(), listed_versions); ++i) {
        const auto& version = versions[i];
        // The first ten characters of an ISO timestamp are its date.
        report += fmt::format("  {} · {}{}\n", text_of(version, "num"), first_chars(text_of(version, "created_at"), 10),
                              bool_at(version, "yanked") == true ? " · 已 yank" : "");
    }
}

// Searches all versions in the reply, not just the ten that are listed, so an older release is
// still found. The comparison is exact text, and an entry without num never matches.
std::string checked_version_line(const Json& versions, const std::string& wanted) {
    for (const auto& version : versions) {
        if (string_at(version, "num") == wanted) {
            return fmt::format("版本 {}：已发布于 {}，{}", wanted, text_of(version, "created_at"),
                               bool_at(version, "yanked") == true ? "已 yank" : "未 yank");
        }
    }
    return fmt::format("版本 {}：crates.io 上不存在", wanted);
}

Result<ToolOutput> crate_info(CrateTools& crates, ExecContext& call, const InfoArgs& args) {
    // Trimming and checking come before any request, because name and version become parts of the
    // URL path.
    const std::string name(trim(args.name));
    if (!vault::is_valid_crate_name(name)) return invalid_input("非法 crate 名: {}", name);
    std::optional<std::string> version;
    if (const auto given = non_blank(args.version)) version = std::string(trim(*given));
    if (version && !is_valid_semver(*version)) return invalid_input("version 不是合法的 semver: {}", *version);

    const auto crate_url = fmt::format("{}/api/v1/crates/{}", crates.services.crates_io, name);
    const auto crate = TRY(crates_api_request(crates.http, crate_url, call.stop));
    // Has its own answer since a missing crate is an ordinary result, whereas other statuses are
    // failures and quote a shortened body to help find the cause.
    if (crate.status == 404) return not_found("crates.io 上没有 crate {}", name);
    if (crate.status != 200) {
        return executor_failed("查询 {} 返回 HTTP {}：{}", crate_url, crate.status,
                               call.quote(dump_json(crate.body), quoted_body_chars));
    }
    // A report made from a proxy's page, or from a reply that broke off, would read as a crate without versions.
    if (!crate.body.is_object()) return executor_failed("查询 {} 返回 HTTP 200，但回复不是 JSON 或没有读完", crate_url);
    const auto owners = TRY(crates_api_request(crates.http, crate_url + "/owners", call.stop));

    const auto& facts = member(crate.body, "crate");
    const auto& versions = elements(member(crate.body, "versions"));
    // Without a requested version the documentation of max_version is looked up. If the reply
    // lacks that too, the request and its line in the report are both skipped.
    const auto docs_version = version ? version : string_at(facts, "max_version");
    std::optional<std::string> docs_status;
    if (docs_version) {
        const auto docs_url = fmt::format("{}/crate/{}/{}/status.json", crates.services.docs_rs, name, *docs_version);
        docs_status = docs_status_text(TRY(crates_api_request(crates.http, docs_url, call.stop)));
    }

    auto report =
        fmt::format("{} · 最新 {}（最新稳定 {}）· 总下载 {}\n", text_of(facts, "name"), text_of(facts, "max_version"),
                    text_of(facts, "max_stable_version"), uint_at(facts, "downloads").value_or(0));
    for (const auto& [label, key] : {std::pair{"描述", "description"}, std::pair{"仓库", "repository"},
                                     std::pair{"文档", "documentation"}, std::pair{"主页", "homepage"}}) {
        if (const auto value = text_of(facts, key); !value.empty()) report += fmt::format("{}：{}\n", label, value);
    }
    append_version_lines(report, versions);
    report += fmt::format("owners：{}\n", owners_text(owners.body));
    if (version) report += "\n" + checked_version_line(versions, *version) + "\n";
    // docs_status is set only when docs_version is, so this one check covers both dereferences.
    if (docs_status) {
        report += fmt::format("{}（{}）：{}\n", docs_service_name, *docs_version, *docs_status);
    }
    return ToolOutput{.text = std::move(report), .summary = "GET " + crate_url};
}

}  // namespace

Builtin crates_info(CrateTools& crates) {
    // Kept in a variable because it is used twice: published as input_schema and given to
    // with_declared_args, so that what is announced and what the handler is built with can't drift
    // apart.
    auto schema = closed_object_schema(
        {
            {"name", property("string", "crate 名，如 quorvel")},
            {"version",
             property("string", fmt::format("可选：要核对的版本号；省略则 {} 状态按最新版本查", docs_service_name))},
        },
        {"name"});
    return {
        .name = "crates_info",
        .description = fmt::format(
            "查 crates.io 上某个 crate 的信息：最新版本、元数据（仓库 / license / rust_version）、最近版本列表与 yank "
            "状态、owners；给了 version 再返回该版本是否存在，以及 {0} "
            "是否构建成功。只读、走公开接口、不使用凭据。发布后用它核对（替代手动打开 crates.io / {0} 页面）。",
            docs_service_name),
        .input_schema = schema,
        .read_only = true,
        .group = gate::tool_groups::crates,
        .credential_kind = vault::CredentialKind::CargoRegistry,
        .run = with_declared_args(crates, schema, crate_info),
    };
}

}  // namespace tavik::tools
