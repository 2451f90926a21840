#include "base/encoding.h"
#include "base/files.h"
#include "base/text.h"
#include "gate/schema.h"
#include "tools/signing/signing.h"
#include "tools/signing/signing_folder.h"

namespace tavik::tools {
namespace {

using namespace gate;

struct MaterializeArgs {
    std::string credential_name;
    std::string dest_dir;
    std::optional<std::string> os;
};
TAVIK_RECORD(MaterializeArgs, credential_name, dest_dir, os)

struct Parts {
    bool windows = false;
    bool macos = false;
};

Result<Parts> selected_parts(const std::optional<std::string>& os) {
    const auto name = ascii_lower(os.value_or("both"));
    if (name == "both") return Parts{true, true};
    if (is_one_of(name, {"win", "windows"})) return Parts{.windows = true};
    if (is_one_of(name, {"mac", "macos"})) return Parts{.macos = true};
    return invalid_input("os 必须是 win / mac / both 之一");
}

/// Writes the files of one signing folder; each is the user's alone, as it holds a secret.
class SigningFolder {
public:
    explicit SigningFolder(fs::path path) : path_(std::move(path)) {}

    Status write(std::string_view name, const Secret& bytes) {
        TRY_OR(write_file_atomically(path_ / name, bytes.expose()),
               executor_failed("写文件 {} 失败: {}", name, error.text));
        written_.emplace_back(name);
        return {};
    }

    const std::vector<std::string>& written() const { return written_; }

private:
    fs::path path_;
    std::vector<std::string> written_;
};

Status write_windows_part(SigningFolder& folder, const WindowsSigning& windows) {
    if (windows.license_uuid) TRY(folder.write(license_file, *windows.license_uuid));
    if (windows.sign_password) TRY(folder.write(sign_password_file, *windows.sign_password));
    return {};
}

Status write_macos_part(SigningFolder& folder, const MacosSigning& macos) {
    if (macos.p12_base64) {
        const Secret certificate(TRY_OR(base64_decode(trim(macos.p12_base64->expose())),
                                        executor_failed(".p12 base64 解码失败: {}", error.text)));
        TRY(folder.write(certificate_file, certificate));
    }
    if (const auto summary = account_summary(macos); !summary.empty()) TRY(folder.write(account_file, summary));
    return {};
}

/// The parts the call asks for, once its destination is known to be absolute.
Result<Parts> requested_parts(const MaterializeArgs& args) {
    if (!is_absolute_path(args.dest_dir)) return invalid_input("dest_dir 必须是绝对路径: {}", args.dest_dir);
    return selected_parts(args.os);
}

/// What can be known before the person is asked: arguments that can't be read, and a credential that doesn't exist,
/// may not serve the tool or is no signing profile, refuse the call whatever the answer. Reading it is not a use.
Status check_materialize(const CodeSigning& signing, ExecContext& call, Json& raw) {
    const auto args = TRY(gate::read_args<MaterializeArgs>(call, raw));
    TRY(requested_parts(args));
    const auto credential = TRY(signing.access.peek_credential(call.access, call.capability, args.credential_name));
    TRY(parse_signing_profile(credential.value));
    return {};
}

Result<ToolOutput> materialize(CodeSigning& signing, ExecContext& call, const MaterializeArgs& args) {
    const auto parts = TRY(requested_parts(args));
    const auto destination = TRY(signing.paths.resolve_unprotected(args.dest_dir)).path();

    const auto credential =
        TRY(signing.access.resolve_credential_for_tool(call.access, call.capability, args.credential_name));
    const auto profile = TRY(parse_signing_profile(credential.value));

    TRY_OR(create_private_folders(destination), executor_failed("创建目标目录失败 {}: {}", args.dest_dir, error.text));
    // The folder may have been a link that was swapped in after the first look.
    SigningFolder folder(TRY(signing.paths.guard(destination, args.dest_dir)).path());
    if (parts.windows && profile.windows) TRY(write_windows_part(folder, *profile.windows));
    if (parts.macos && profile.macos) TRY(write_macos_part(folder, *profile.macos));

    const auto& written = folder.written();
    if (written.empty()) return invalid_input("凭据「{}」没有可落地的内容（对应段为空）", args.credential_name);
    return ToolOutput{
        .text = fmt::format("✓ 已在本地重建签名工具箱（{} 个文件）：\n  目录: {}\n  文件: {}\n"
                            "  ⚠️ 明文证书/密码已落盘，用完请手动删除该目录。",
                            written.size(), args.dest_dir, join(written, ", ")),
        .credential_names = {args.credential_name},
        .summary = fmt::format("codesign_materialize_local -> {} ({} files)", args.dest_dir, written.size()),
    };
}

}  // namespace

Builtin codesign_materialize_local(CodeSigning& signing) {
    return {
        .name = "codesign_materialize_local",
        .description =
            "把 code_signing 凭据在本地目录重建签名工具箱，供本地签名构建用：Windows 段 → key.txt(许可证) + "
            "pwd.txt(签名密码)；macOS 段 → Developer_ID_Application.p12 + mac.txt。⚠️ 高危：明文证书/密码落盘。"
            "走桌面端阻塞确认（弹窗展示目标目录）；用完请手动删除该目录。",
        .input_schema = object_schema(
            {
                {"credential_name", property("string", "code_signing 凭据名")},
                {"dest_dir", property("string", "落地目标目录绝对路径（不存在会自动创建）")},
                {"os", property("string", "落地哪一段（默认 both）", {{"enum", {"win", "mac", "both"}}})},
            },
            {"credential_name", "dest_dir"}),
        .requires_confirm = true,
        .exemptible = false,
        .summary = gate::summaries::codesign_materialize_local,
        .group = gate::tool_groups::code_signing,
        .credential_kind = vault::CredentialKind::CodeSigning,
        .prepare = std::bind_front(check_materialize, std::cref(signing)),
        .run = with_args(signing, materialize),
    };
}

}  // namespace tavik::tools
