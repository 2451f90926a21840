/*
 * Reads a Central login and the GPG values out of a Maven settings.xml and stores them in the
 * vault as one credential. import_settings drives the call: it chooses the path, reads and parses
 * the file, picks out the secrets, packs them into a profile, and then updates or creates a
 * credential. The helpers return a Result and the first failure ends the call, so nothing is
 * written to the vault until the file, the expiry date and the name have passed their checks. The
 * settings file itself is left as it was.
 */
#include "base/text.h"
#include "base/xml.h"
#include "gate/schema.h"
#include "tools/publishing/maven_builtins.h"
#include "tools/publishing/maven_credential.h"

namespace tavik::tools {
namespace {

using namespace gate;

// 1 << 20 is 1,048,576 bytes: a file of exactly that size is read, one byte more is refused.
constexpr uintmax_t largest_settings_file = 1 << 20;

// Fields left out of the call stay empty, and defaults are filled in where they are used, such as
// "central" for server_id.
struct MavenImportArgs {
    std::string credential_name;
    std::optional<std::string> settings_path;
    std::optional<std::string> server_id;
    // The underscore is there because namespace is a C++ keyword; the record below maps the field
    // to the plain key "namespace".
    std::optional<std::string> namespace_;
    std::optional<std::string> gpg_expires_at;
    std::optional<bool> overwrite;
};
TAVIK_RECORD(MavenImportArgs, credential_name, settings_path, server_id, (namespace_, key("namespace")), gpg_expires_at,
             overwrite)

Result<fs::path> settings_path(const MavenTools& maven, const MavenImportArgs& args) {
    // A blank path counts as none, so the call falls through to .m2/settings.xml under the home
    // folder.
    if (auto given = non_blank(args.settings_path)) return fs::path(std::string(trim(*given)));
    if (maven.home.empty()) return custom_error("无法定位当前用户 home 目录");
    return maven.home / ".m2" / "settings.xml";
}

Result<std::string> read_settings(const fs::path& path) {
    if (!is_file(path)) return invalid_input("settings.xml 不存在：{}", path);
    std::error_code failed;
    // Looked up before reading, so that an oversized file gets a message with its byte count. The
    // same limit goes to read_file as well, since the file may grow between the two steps.
    const auto size = fs::file_size(path, failed);
    if (failed) return custom_error("读取文件信息失败: {}", failed.message());
    if (size > largest_settings_file) return invalid_input("文件过大（{} 字节），不像 settings.xml", size);
    auto text = TRY_OR(read_file(path, largest_settings_file), custom_error("读取 settings.xml 失败: {}", error.text));
    if (!is_utf8(text)) return custom_error("读取 settings.xml 失败: {}", "stream did not contain valid UTF-8");
    return text;
}

// The GPG parts are optional because a settings file without them can still be imported; a missing
// username or password ends the import.
struct FoundSecrets {
    std::string username;
    Secret password;
    std::optional<Secret> passphrase;
    std::optional<std::string> key_name;
};

// Takes the login from the server entry with the wanted id, but looks for the GPG values from the
// root, so these are not tied to server_id.
Result<FoundSecrets> find_secrets(const XmlElement& root, const std::string& server_id) {
    const XmlElement* server = nullptr;
    for (const auto* candidate : elements_named(root, "server")) {
        // The id must match exactly and the first match wins: of two entries with the id central,
        // the second is not used.
        if (candidate->child_text("id") == server_id) {
            server = candidate;
            break;
        }
    }
    if (!server) {
        return invalid_input("settings.xml 里找不到 <server><id>{}</id>；用 server_id 指定实际的 id", server_id);
    }
    auto username = server->child_text("username");
    if (!username) return invalid_input("<server id={}> 缺少 <username>", server_id);
    auto password = server->child_text("password");
    if (!password) return invalid_input("<server id={}> 缺少 <password>", server_id);
    std::optional<Secret> passphrase;
    if (auto found = root.find_text("gpg.passphrase")) passphrase = Secret(std::move(*found));
    return FoundSecrets{std::move(*username), Secret(std::move(*password)), std::move(passphrase),
                        root.find_text("gpg.keyname")};
}

/// 00:00 UTC of a "YYYY-MM-DD" date.
Result<std::optional<int64_t>> expiry_of(const std::optional<std::string>& given) {
    const std::string text(trim(given.value_or("")));
    // No date is a valid answer: the result is a success that holds an empty optional.
    if (text.empty()) return std::nullopt;
    const auto refused = invalid_input("gpg_expires_at 必须是 YYYY-MM-DD，收到: {}", text);
    const auto parts = split(text, "-");
    // The lengths are checked as well as the number of parts, so 2030-1-5 is refused while
    // 2030-01-05 goes on.
    if (parts.size() != 3 || parts[0].size() != 4 || parts[1].size() != 2 || parts[2].size() != 2) return refused;
    const auto year = parse_number<int>(parts[0]);
    const auto month = parse_number<unsigned>(parts[1]);
    const auto day = parse_number<unsigned>(parts[2]);
    // A sign is refused even where the lengths fit, as in +123-01-01.
    if (!year || !month || !day || !std::ranges::all_of(text, [](char c) { return is_ascii_digit(c) || c == '-'; })) {
        return refused;
    }
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(*month),
                                           std::chrono::day(*day)};
    // Catches days that don't exist, such as 30 February, which have the right lengths and digits.
    if (!date.ok()) return refused;
    // Days since the epoch become seconds: 1970-01-02 is one day after it, so the result is 86400.
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::sys_days(date).time_since_epoch()).count();
}

/// The id of the credential to replace, if there is one.
Result<std::optional<std::string>> replaced_id(const MavenTools& maven, const ExecContext& call,
                                               const std::string& name, bool overwrite) {
    const auto existing = TRY(maven.rows.by_name(name));
    if (!existing) return std::nullopt;
    // Visibility is tested before the overwrite flag, so overwrite=true can't replace a credential
    // outside the caller's access.
    if (!call.access.can_see(name)) {
        return permission_denied("凭据名 '{}' 不可用：已被占用且不在此 token 的可见范围内，请换一个名字", name);
    }
    if (!overwrite) return invalid_input("凭据名 '{}' 已存在；如需覆盖请传 overwrite=true", name);
    return existing->id;
}

Result<ToolOutput> import_settings(MavenTools& maven, ExecContext& call, const MavenImportArgs& args) {
    const auto path = TRY(settings_path(maven, args));
    // The file text holds clear passwords, so it is kept in a Secret and exposed just for the
    // parser.
    const auto text = Secret(TRY(read_settings(path)));
    const auto server_id = args.server_id.value_or("central");
    const auto root = TRY_OR(parse_xml(text.expose()), invalid_input("settings.xml 解析失败: {}", error.text));
    auto found = TRY(find_secrets(*root, server_id));

    const auto portal_namespace = args.namespace_.value_or("");
    // The values are copied out of found, not moved, because the report at the end still counts
    // their characters.
    const vault::MavenProfile profile{.portal_namespace = portal_namespace,
                                      .portal_username = found.username,
                                      .portal_password = found.password,
                                      .gpg_key_id = found.key_name,
                                      .gpg_passphrase = found.passphrase,
                                      .note = fmt::format("从 settings.xml 的 <server id={}> 导入", server_id)};
    const Secret value(dump_json(to_json(profile)));
    const auto expiry = TRY(expiry_of(args.gpg_expires_at));
    const std::string name(trim(args.credential_name));
    if (name.empty()) return invalid_input("credential_name 不能为空");

    // A missing overwrite flag compares unequal to true, so it counts as false.
    const auto replaced = TRY(replaced_id(maven, call, name, args.overwrite == true));
    // An empty namespace is passed on as no account, not as an account with an empty name.
    const auto account = portal_namespace.empty() ? std::nullopt : std::optional(portal_namespace);
    if (replaced) {
        vault::UpdateCredentialInput change{
            .kind = vault::CredentialKind::MavenCentral, .value = value, .account = account};
        // Without a date in the call, this field of the change stays unset.
        if (expiry) change.expires_at = std::optional(*expiry);
        TRY(maven.credentials.update(*replaced, change));
    } else {
        TRY(maven.credentials.create({.name = name,
                                      .kind = vault::CredentialKind::MavenCentral,
                                      .value = value,
                                      .account = account,
                                      .remark = "Maven Central 发布身份（Sonatype Central Portal）",
                                      .tags = std::vector<std::string>{"maven"},
                                      .expires_at = expiry}));
    }

    // The report goes back to the caller, so it gives the lengths of username and password and
    // whether a passphrase was found, but none of these values.
    std::vector<std::string> lines{
        fmt::format("✓ Maven Central 发布凭据已{}到「{}」(kind=maven_central)", replaced ? "更新" : "创建", name),
        fmt::format("  来源：{} 的 <server id={}>", path, server_id),
        fmt::format("  Portal user token：已捕获（username {} 位 / password {} 位）", char_count(found.username),
                    char_count(found.password.expose())),
        fmt::format("  GPG 口令：{}", found.passphrase ? "已捕获" : "未找到（settings.xml 里没有 gpg.passphrase）"),
    };
    if (found.key_name) lines.push_back("  GPG keyname：" + *found.key_name);
    if (portal_namespace.empty())
        lines.emplace_back(
            "  ⚠️ namespace 为空 —— settings.xml 不含此信息，请补填（如 org.acme）");
    lines.emplace_back(
        "  ⚠️ 本工具不改动 settings.xml；明文仍在原文件里，建议手工清理后改用临时 settings 或 CI secret。");
    return ToolOutput{.text = join(lines, "\n"),
                      .credential_names = {name},
                      .summary = fmt::format("read {} → vault(maven_central)", path)};
}

}  // namespace

// Sets no prepare check, unlike the tools that use a stored credential: the one named here may not
// exist before the import.
Builtin maven_import_from_settings(MavenTools& maven) {
    return {
        .name = "maven_import_from_settings",
        .description =
            "把 ~/.m2/settings.xml 里的 Maven Central 发布凭据（Portal user token + GPG 口令）收编进金库，存成一条 "
            "maven_central 凭据。明文全程只在 Tavik 内部流动，不会返回给 AI。导入后建议手工清理 settings.xml "
            "里的明文（本工具不自动改动该文件）。",
        .input_schema = object_schema(
            {
                {"credential_name", property("string", "写入的凭据名，如 maven_central")},
                {"settings_path", property("string", "settings.xml 路径，默认 ~/.m2/settings.xml")},
                {"server_id", property("string", "取哪个 <server><id>，默认 central")},
                {"namespace", property("string", "已验证的命名空间，如 org.acme")},
                {"gpg_expires_at", property("string", "GPG 密钥到期日 YYYY-MM-DD，填了会纳入到期提醒")},
                {"overwrite", property("boolean", "同名凭据已存在时是否覆盖，默认 false")},
            },
            {"credential_name"}),
        .args_summary = [](const Json& args) { return with_path_shortened(args, "settings_path"); },
        .requires_confirm = true,
        .summary = gate::summaries::maven_import_from_settings,
        .group = gate::tool_groups::maven,
        .run = with_args(maven, import_settings),
    };
}

}  // namespace tavik::tools
