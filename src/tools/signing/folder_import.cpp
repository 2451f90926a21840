#include <fcntl.h>

#include "base/encoding.h"
#include "base/files.h"
#include "base/text.h"
#include "gate/schema.h"
#include "tools/signing/signing.h"
#include "tools/signing/signing_folder.h"

namespace tavik::tools {
namespace {

using namespace gate;
using vault::CredentialKind;

constexpr std::string_view default_name = "codesign_default";
constexpr std::string_view short_name_prefix = "codesign_";
constexpr size_t longest_name = 64;
constexpr const char* import_tag = "codesign";
constexpr std::string_view vendor_client_path = "/evsign-client-cli-windows-latest";
/// The text files hold a line or a few: a larger one is no signing file, and is not read whole.
constexpr size_t largest_text_file = 65536;

struct ImportArgs {
    std::string dir;
    std::optional<std::string> credential_name;
    std::optional<std::string> profile;
    std::optional<bool> overwrite;
};
TAVIK_RECORD(ImportArgs, dir, credential_name, profile, overwrite)

/// A signing folder as found, with every link in it resolved and checked.
class FoundFolder {
public:
    FoundFolder(const LocalPaths& paths, fs::path path, std::string given)
        : paths_(paths), path_(std::move(path)), given_(std::move(given)) {}

    /// The trimmed text of a file; nothing when it is missing, unreadable, too large, no UTF-8 or blank.
    Result<std::optional<Secret>> text_of(std::string_view name) const {
        const auto file = TRY(paths_.guard(path_ / name, (path_ / name).native()));
        const Secret text(TRY_OR(read_file(file.path(), largest_text_file), std::optional<Secret>()));
        if (!is_utf8(text.expose()) || is_blank(text.expose())) return std::nullopt;
        return Secret(trim(text.expose()));
    }

    /// The first regular file named *.p12 or *.pfx, in the listing's order.
    Result<std::optional<fs::path>> certificate() const {
        const auto entries = TRY_OR(list_folder(path_), invalid_input("读取目录失败 {}: {}", given_, error.text));
        for (const auto& entry : entries) {
            if (is_certificate_name(entry.filename().native()) && is_file(entry)) return entry;
        }
        return std::nullopt;
    }

    Result<Secret> certificate_base64(const fs::path& given) const {
        const auto file = TRY(paths_.guard(given, given.native())).path();
        const auto unreadable = [&](std::string_view why) { return invalid_input("读取 .p12 失败 {}: {}", file, why); };
        const auto opened = TRY_OR(open_file(file, O_RDONLY), unreadable(error.text));
        const Secret bytes(TRY_OR(read_up_to(opened, largest_certificate + 1), unreadable(error.text)));
        if (bytes.size() > largest_certificate) {
            return invalid_input(".p12 过大（{} 字节 > {} 上限），疑似误传非证书文件: {}",
                                 size_of(opened).value_or(bytes.size()), largest_certificate, file);
        }
        return Secret(base64_encode(bytes.expose()));
    }

private:
    static bool is_certificate_name(std::string_view name) {
        const auto dot = name.rfind('.');
        if (dot == std::string_view::npos || dot == 0) return false;
        const auto extension = name.substr(dot + 1);
        return equals_ignoring_ascii_case(extension, "p12") || equals_ignoring_ascii_case(extension, "pfx");
    }

    const LocalPaths& paths_;
    fs::path path_;
    std::string given_;
};

Result<std::optional<WindowsSigning>> windows_part(const CodeSigning& signing, const FoundFolder& folder) {
    auto license = TRY(folder.text_of(license_file));
    auto password = TRY(folder.text_of(sign_password_file));
    if (!license && !password) return std::nullopt;
    return WindowsSigning{
        .provider = "evsign",
        .license_uuid = std::move(license),
        .sign_password = std::move(password),
        .cli_url = signing.vendor_site + std::string(vendor_client_path),
        .digicert_type = "digicert",
        .note = "私钥在 evsign 云 HSM，本机无私钥文件",
    };
}

Result<std::optional<MacosSigning>> macos_part(const FoundFolder& folder) {
    const auto certificate = TRY(folder.certificate());
    const auto summary = TRY(folder.text_of(account_file));
    if (!certificate && !summary) return std::nullopt;
    MacosSigning macos{.provider = "apple-developer-id"};
    if (summary) read_account_summary(summary->expose(), macos);
    if (certificate) macos.p12_base64 = TRY(folder.certificate_base64(*certificate));
    return macos;
}

/// Brings any text into the form of a credential name, refusing none.
std::string credential_name_of(const std::optional<std::string>& given) {
    if (!non_blank(given)) return std::string(default_name);
    std::string name;
    for (const auto c : to_code_points(*given)) {
        const bool kept = (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'_';
        name += kept ? static_cast<char>(c) : (c >= U'A' && c <= U'Z') ? static_cast<char>(c - U'A' + U'a') : '_';
    }
    if (name.size() < 2) name.insert(0, short_name_prefix);
    if (name.size() > longest_name) name.resize(longest_name);
    return name;
}

std::string remark_of(const SigningProfile& profile) {
    const std::string_view windows = profile.windows ? "Win" : "";
    const std::string_view macos = !profile.macos ? "" : profile.windows ? " + Mac" : "Mac";
    return fmt::format("代码签名配置（{}{}）", windows, macos);
}

/// The id of the credential that the import replaces, if any.
Result<std::optional<std::string>> replaced_id(const CodeSigning& signing, const ExecContext& call,
                                               const std::string& name, bool overwrite) {
    const auto existing = TRY(signing.rows.by_name(name));
    if (!existing) return std::nullopt;
    if (!call.access.can_see(name)) {
        return permission_denied("凭据名 '{}' 不可用：已被占用且不在此 token 的可见范围内，请换一个名字", name);
    }
    if (!overwrite) return invalid_input("凭据名 '{}' 已存在；如需覆盖请传 overwrite=true", name);
    return existing->id;
}

std::string_view mark(bool present) {
    return present ? "✓" : "✗";
}

std::string answer_text(const SigningProfile& profile, std::string_view action, const std::string& name,
                        std::string_view dir) {
    std::vector<std::string> lines = {fmt::format("✓ 代码签名配置已{}到凭据「{}」(kind=code_signing)", action, name)};
    if (const auto& windows = profile.windows) {
        lines.push_back(fmt::format("  Windows(evsign): license {}  password {}  cli_url ✓",
                                    mark(windows->license_uuid.has_value()), mark(windows->sign_password.has_value())));
    }
    if (const auto& macos = profile.macos) {
        const auto shown = [](const std::optional<std::string>& value) { return value.value_or("(未捕获)"); };
        lines.push_back(fmt::format("  macOS(apple): identity={}  team={}  apple_id={}", shown(macos->signing_identity),
                                    shown(macos->team_id), shown(macos->apple_id)));
        const auto certificate = macos->p12_base64 ? fmt::format("✓({}B base64)", macos->p12_base64->size()) : "✗";
        lines.push_back(fmt::format("                app_password {}  p12 {}  p12_password {}",
                                    mark(macos->app_specific_password.has_value()), certificate,
                                    mark(macos->p12_password.has_value())));
    }
    lines.push_back(fmt::format("  来源目录: {}（明文值已加密入库，AI 不可见）", dir));
    return join(lines, "\n");
}

Result<ToolOutput> import_from_dir(CodeSigning& signing, ExecContext& call, const ImportArgs& args) {
    const auto not_a_folder = [&] { return invalid_input("dir 不是一个目录: {}", args.dir); };
    if (args.dir.empty()) return not_a_folder();
    const auto path = TRY(signing.paths.resolve_unprotected(args.dir)).path();
    if (!is_folder(path)) return not_a_folder();
    const FoundFolder folder(signing.paths, path, args.dir);

    auto windows = TRY(windows_part(signing, folder));
    auto macos = TRY(macos_part(folder));
    if (!windows && !macos) {
        return invalid_input("目录中未找到任何签名资产（key.txt / pwd.txt / mac.txt / *.p12）: {}", args.dir);
    }

    const auto name = credential_name_of(args.credential_name);
    const SigningProfile profile{
        .profile = non_blank(args.profile) ? *args.profile : name,
        .windows = std::move(windows),
        .macos = std::move(macos),
    };
    const Secret value(dump_record(profile));
    for (const auto& secret : vault::collect_secret_strings(CredentialKind::CodeSigning, value)) {
        call.access.secrets.add(secret.expose());
    }

    const auto account = profile.macos && profile.macos->apple_id ? *profile.macos->apple_id : "evsign";
    const auto remark = remark_of(profile);
    const auto replaced = TRY(replaced_id(signing, call, name, args.overwrite == true));
    TRY(replaced ? signing.credentials.update(
                       *replaced,
                       {.kind = CredentialKind::CodeSigning, .value = value, .account = account, .remark = remark})
                 : signing.credentials.create({.name = name,
                                               .kind = CredentialKind::CodeSigning,
                                               .value = value,
                                               .account = account,
                                               .remark = remark,
                                               .tags = std::vector<std::string>{import_tag}}));

    const auto action = replaced ? "更新" : "创建";
    return ToolOutput{
        .text = answer_text(profile, action, name, args.dir),
        .credential_names = {name},
        .summary = fmt::format("codesign_import_from_dir(dir={}) -> {} 凭据 {}", args.dir, action, name),
    };
}

}  // namespace

Builtin codesign_import_from_dir(CodeSigning& signing) {
    return {
        .name = "codesign_import_from_dir",
        .description =
            "从本地目录一键导入整套代码签名配置（Windows evsign + macOS Apple Developer ID），聚合成**一条** "
            "code_signing 凭据（而非散成多条）。目录里可含任意子集：key.txt（evsign 许可证）/ pwd.txt（evsign "
            "签名密码）/ mac.txt（Apple 账号·团队·证书名·公证密码·p12 密码）/ *.p12（证书本体，自动 base64 "
            "内嵌）。所有明文加密入库、AI 不可见。改动型：读本地密钥目录，走桌面端阻塞确认（弹窗展示目录绝对路径）。",
        .input_schema = object_schema(
            {
                {"dir", property("string", "签名资产目录绝对路径（如 /home/me/dev/evsign）")},
                {"credential_name", property("string", "目标凭据名（a-z0-9_，2-64）；缺省 codesign_default")},
                {"profile", property("string", "档名，写进 profile 字段；缺省取 credential_name")},
                {"overwrite", property("boolean", "同名凭据已存在时是否覆盖更新（默认 false）")},
            },
            {"dir"}),
        .requires_confirm = true,
        .summary = gate::summaries::codesign_import_from_dir,
        .group = gate::tool_groups::code_signing,
        .run = with_args(signing, import_from_dir),
    };
}

}  // namespace tavik::tools
