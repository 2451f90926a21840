/*
 * Moves credential contents between the vault and local files through three tools: import, compare
 * and write. An import stores text as it is or a binary file as base64, and marks the latter with
 * a tag; compare and write both go through `load_credential_file_bytes`, which uses that tag to
 * get the file's bytes back. Replies carry names, sizes, verdicts or a short hash instead of the
 * content. `CompareAttempts` keeps state between calls, behind a mutex, to limit how often one
 * credential can be compared.
 */
#include "tools/credentials/key_files.h"

#include "base/encoding.h"
#include "base/text.h"
#include "crypto/digest.h"
#include "gate/schema.h"
#include "vault/generic_password.h"

namespace tavik::tools {
namespace {

using namespace gate;
using vault::CredentialKind;

constexpr const char* imported_tag = "file-import";
// Stored with the credential by `import_tags` and looked up by `load_credential_file_bytes`. If it
// were renamed, earlier base64 imports would be taken for text and written out still encoded.
constexpr const char* base64_tag = "file-base64";

enum class FileEncoding { Text, Base64 };
TAVIK_ENUM(FileEncoding, "text", "base64")

Result<std::optional<FileEncoding>> parse_file_encoding(const std::optional<std::string>& given) {
    const auto name = ascii_lower(non_blank(given).value_or(""));
    const auto encoding = enum_from_name<FileEncoding>(name);
    // A missing or blank name is no error: it returns nothing, and the caller decides. An import
    // then takes text, while compare and write look at the credential's tag.
    if (!encoding && !name.empty()) {
        return invalid_input("encoding 只能是 text 或 base64（收到 {}）：文本文件用 text，二进制文件用 base64", name);
    }
    return encoding;
}

Json encoding_property(std::string_view description = "凭据内容的编码（缺省按导入时的标签自动判断）") {
    return typed("string", {{"enum", enum_names<FileEncoding>}, {"description", description}});
}

// Lets through only the kinds whose value can stand for one file. Imports check it before reading
// the file, compare and write after resolving the credential.
Status ensure_file_kind_convertible(CredentialKind kind, std::string_view name) {
    if (kind == CredentialKind::GenericPassword || kind == CredentialKind::Custom || kind == CredentialKind::HttpApi)
        return {};
    return invalid_input(
        "凭据「{}」是 {} 类型，值是结构化 JSON，不能与单个文件互转。"
        "只支持 generic_password / custom / http_api；代码签名用 codesign_materialize_local",
        name, enum_name(kind));
}

// The content as it would stand in a file, with the encoding that was in fact applied, which the
// replies report.
struct FileContent {
    Secret bytes;
    FileEncoding encoding;
};

Result<FileContent> load_credential_file_bytes(const KeyFiles& files, ExecContext& call, const std::string& name,
                                               std::optional<FileEncoding> encoding) {
    const auto credential = TRY(files.access.resolve_credential_for_tool(call.access, call.capability, name));
    TRY(ensure_file_kind_convertible(credential.kind, name));
    // A generic password is stored as JSON with notes beside it; only the password field is file
    // content, so the import note never ends up in a file.
    auto content = credential.kind == CredentialKind::GenericPassword ? vault::password_of_value(credential.value)
                                                                      : credential.value;
    if (content.empty()) return invalid_input("凭据「{}」没有可用内容（generic_password 的密码字段为空）", name);

    const bool imported_as_base64 = credential.tags && is_one_of(base64_tag, *credential.tags);
    // An encoding that was passed wins over the tag. For a credential tagged as base64, passing
    // `text` gives the base64 characters themselves, while passing nothing decodes them. Without
    // the tag, passing nothing gives the text unchanged.
    if (encoding ? encoding == FileEncoding::Text : !imported_as_base64)
        return FileContent{std::move(content), FileEncoding::Text};
    Secret decoded(
        TRY_OR(base64_decode(trim(content.expose())),
               invalid_input("凭据「{}」的内容不是有效 base64：它多半是按文本存的，改传 encoding=text", name)));
    return FileContent{std::move(decoded), FileEncoding::Base64};
}

std::string_view verb(bool replaced) {
    return replaced ? "覆盖" : "新建";
}

struct WriteArgs {
    std::string credential_name;
    std::string path;
    std::optional<bool> overwrite;
    std::optional<std::string> encoding;
};
TAVIK_RECORD(WriteArgs, credential_name, path, overwrite, encoding)

Failure target_exists(std::string_view given) {
    return invalid_input("目标文件已存在：{}。确认要覆盖就传 overwrite=true，或换一个路径", given);
}

/// Whether there is a file to replace.
Result<bool> inspect_target(const gate::GuardedPath& target, const WriteArgs& args) {
    std::error_code unreadable;
    // `symlink_status` looks at the link itself; `status` would follow it, and the check for links
    // below could never match.
    const auto status = symlink_status(target.path(), unreadable);
    // An error, as a path that doesn't exist gives, counts as nothing to replace. Unless
    // overwriting was asked for, `write_target` still creates the file rather than replacing one.
    if (unreadable) return false;
    if (is_symlink(status))
        return invalid_input("目标是符号链接：{}。为免写到链接指向的别处，请直接传真实路径", args.path);
    if (is_directory(status))
        return invalid_input("目标是目录：{}。path 要写到具体文件名，如 …/keys/app.key", args.path);
    // Only an explicit true allows replacing; a missing value counts as false.
    if (args.overwrite != true) return target_exists(args.path);
    return true;
}

// Creates missing parent folders, then writes by one of two routes: replacing when overwriting was
// asked for, otherwise creating, which has to fail if the file is there.
Status write_target(const gate::GuardedPath& guarded, const WriteArgs& args, const Secret& bytes) {
    const auto& target = guarded.path();
    TRY_OR(create_private_folders(target.parent_path()),
           executor_failed("创建父目录失败 {}：{}", target.parent_path(), error.text));
    const bool overwrite = args.overwrite == true;
    const auto written =
        overwrite ? write_file_atomically(target, bytes.expose()) : create_file_atomically(target, bytes.expose());
    if (written) return {};
    // The file may have appeared after `inspect_target` looked. The caller then gets the same
    // advice as if it had been there from the start, not a general write error.
    if (!overwrite && path_exists(target)) return target_exists(args.path);
    return executor_failed("写入失败 {}：{}（目标文件未改动）", target, written.error().text);
}

Result<ToolOutput> write_file(KeyFiles& files, ExecContext& call, const WriteArgs& args) {
    const std::string name(trim(args.credential_name));
    const auto wanted = TRY(parse_file_encoding(args.encoding));
    const auto target = TRY(files.paths.guard(TRY(require_absolute_path(args.path)), args.path));
    const auto action = verb(TRY(inspect_target(target, args)));

    // The credential is opened only after the encoding, the path and the target have passed, so a
    // request that fails on those never loads the secret.
    const auto [bytes, encoding] = TRY(load_credential_file_bytes(files, call, name, wanted));
    TRY(write_target(target, args, bytes));
    return ToolOutput{
        .text = fmt::format("✓ 已把凭据「{}」写入文件（{}）\n  路径: {}\n  字节数: {}  encoding: {}\n"
                            "  ⚠️ 明文已落盘，按需妥善保管。可用 credential_compare_file 核对。",
                            name, action, trim(args.path), bytes.size(), enum_name(encoding)),
        .credential_names = {name},
        .summary = fmt::format("credential_write_file({}) -> {} {} ({}B, {})", name, action, trim(args.path),
                               bytes.size(), enum_name(encoding)),
    };
}

Builtin credential_write_file(KeyFiles& files) {
    return {
        .name = "credential_write_file",
        .description =
            "把凭据内容写成本地文件（换电脑 / 私钥丢失后恢复用），与 credential_import_from_file 配对。"
            "临时文件 + 原子替换写入，不会留下半截文件；目标已存在时须传 overwrite=true。"
            "encoding 不传时按导入时的方式自动还原（base64 导入的会解码回二进制）。你只收到写入结果和字节数。"
            "⚠️ 高危：明文出金库落盘。走桌面端阻塞确认（弹窗显示目标路径、是否已存在、会不会覆盖）。"
            "写完可用 credential_compare_file 核对。",
        .input_schema = object_schema(
            {
                {"credential_name", property("string", "凭据名")},
                {"path", property("string", "写入目标文件的绝对路径（父目录不存在会自动创建）")},
                {"overwrite", property("boolean", "目标已存在时是否覆盖（默认 false）")},
                {"encoding", encoding_property()},
            },
            {"credential_name", "path"}),
        .destructive = true,
        .requires_confirm = true,
        .exemptible = false,
        .summary = gate::summaries::write_file,
        .group = gate::tool_groups::credential_care,
        .run = with_args(files, write_file),
    };
}

struct CompareArgs {
    std::string credential_name;
    std::string path;
    std::optional<std::string> encoding;
};
TAVIK_RECORD(CompareArgs, credential_name, path, encoding)

Result<ToolOutput> compare_file(KeyFiles& files, ExecContext& call, const CompareArgs& args) {
    constexpr std::string_view ascii_space = " \t\n\f\r";
    const std::string name(trim(args.credential_name));
    const auto wanted = TRY(parse_file_encoding(args.encoding));
    // Counted before the file and the credential are read, so a comparison that fails there uses
    // up an attempt too. The name is already trimmed, so blanks around it don't open a separate
    // count.
    TRY(files.attempts.count(name));
    const auto file = TRY(files.paths.read_import_file(args.path));
    const auto [stored, encoding] = TRY(load_credential_file_bytes(files, call, name, wanted));

    const bool identical = stored == file;
    // Only ASCII blanks at both ends are ignored: a stored `key` against a file with `key` and a
    // final newline is not identical but matches here, while different line endings inside still
    // differ. The comparison takes constant time because one side is the secret.
    const bool trimmed_identical =
        constant_time_equals(strip(stored.expose(), ascii_space), strip(file.expose(), ascii_space));
    // Identical contents match after trimming as well, so the exact case must be tested first.
    const auto* verdict = identical           ? "✓ 完全一致（逐字节相同）"
                          : trimmed_identical ? "≈ 只差首尾空白（如结尾换行），去掉首尾空白后一致"
                                              : "✗ 内容不同";
    return ToolOutput{
        .text = fmt::format("{}\n  凭据「{}」: {} 字节（encoding={}）\n  文件: {} 字节\n  不返回任何内容。", verdict,
                            name, stored.size(), enum_name(encoding), file.size()),
        .credential_names = {name},
        .summary = fmt::format("credential_compare_file({} vs {}) -> identical={} trimmed_identical={}", name,
                               trim(args.path), identical, trimmed_identical),
        .structured = Json{{"identical", identical},
                           {"trimmed_identical", trimmed_identical},
                           {"credential_bytes", stored.size()},
                           {"file_bytes", file.size()}},
    };
}

Builtin credential_compare_file(KeyFiles& files) {
    return {
        .name = "credential_compare_file",
        .description =
            "核对凭据内容与本地文件是否一致（备份 / 恢复后确认用）。只返回：是否逐字节一致、两边字节数、"
            "去掉首尾空白后是否一致（区分「只差一个换行」和「内容不同」），不返回任何内容或片段。"
            "encoding 不传时按导入时的方式自动还原。同一凭据 60 秒内最多比对 5 次，每次都记审计。",
        .input_schema = object_schema(
            {
                {"credential_name", property("string", "凭据名")},
                {"path", property("string", "要比对的文件绝对路径")},
                {"encoding", encoding_property()},
            },
            {"credential_name", "path"}),
        .output_schema = object_schema(
            {
                {"identical", typed("boolean")},
                {"trimmed_identical", typed("boolean")},
                {"credential_bytes", typed("integer")},
                {"file_bytes", typed("integer")},
            },
            {"identical", "trimmed_identical", "credential_bytes", "file_bytes"}),
        .summary = gate::summaries::compare_file,
        .group = gate::tool_groups::credential_care,
        .run = with_args(files, compare_file),
    };
}

struct ImportArgs {
    std::string path;
    std::string credential_name;
    std::optional<std::string> kind;
    std::optional<std::string> remark;
    std::optional<std::vector<std::string>> tags;
    std::optional<bool> overwrite;
    std::optional<std::string> encoding;
};
TAVIK_RECORD(ImportArgs, path, credential_name, kind, remark, tags, overwrite, encoding)

Result<CredentialKind> import_kind(const ImportArgs& args, std::string_view name) {
    const auto given = non_blank(args.kind).value_or("generic_password");
    const auto kind = enum_from_name<CredentialKind>(given);
    if (!kind) return invalid_input("未知的凭据类型 {}：可选 generic_password / custom / http_api", given);
    // The name lookup accepts each `CredentialKind`, including the structured ones, so those are
    // refused here.
    TRY(ensure_file_kind_convertible(*kind, name));
    return *kind;
}

/// The id of the credential that the import replaces, if any.
Result<std::optional<std::string>> replaced_id(const KeyFiles& files, const ExecContext& call, const std::string& name,
                                               const ImportArgs& args) {
    // Looks among all rows, not just the visible ones, so that a name held by a hidden credential
    // is noticed.
    const auto existing = TRY(files.rows.by_name(name));
    if (!existing) return std::nullopt;
    // Comes before the overwrite check, so `overwrite=true` can't replace a credential that the
    // call isn't allowed to see.
    if (!call.access.can_see(name)) {
        return permission_denied("凭据名「{}」不可用：已被占用且不在此 token 的可见范围内，请换一个名字", name);
    }
    if (args.overwrite != true)
        return invalid_input("同名凭据「{}」已存在：确认要覆盖就传 overwrite=true，或换个名字", name);
    return existing->id;
}

Result<Secret> stored_text(const Secret& file, FileEncoding encoding, std::string_view given) {
    // An empty value would be of no use later: `load_credential_file_bytes` refuses empty content.
    if (file.empty()) return invalid_input("文件是空的：{}。确认路径指向的是密钥文件本身", given);
    if (encoding == FileEncoding::Base64) return Secret(base64_encode(file.expose()));
    // Text is kept byte for byte and may be placed in a JSON string, so bytes that aren't UTF-8
    // have to come in as base64.
    if (!is_utf8(file.expose())) {
        return invalid_input("文件不是 UTF-8 文本：{}。二进制文件（.p12 / .jks / .der 等）请传 encoding=base64", given);
    }
    return file;
}

std::vector<std::string> import_tags(const ImportArgs& args, FileEncoding encoding) {
    std::vector<std::string> tags;
    for (const auto& given : args.tags.value_or(std::vector<std::string>())) {
        // The base64 tag is dropped when the caller gives it, because on plain text it would make
        // later reads try to decode it. With `prod` and `file-base64` given for a text import, the
        // result is `prod` and `file-import`.
        if (auto tag = non_blank(given); tag && tag != base64_tag) tags.push_back(std::move(*tag));
    }
    if (!is_one_of(imported_tag, tags)) tags.push_back(imported_tag);
    if (encoding == FileEncoding::Base64) tags.push_back(base64_tag);
    return tags;
}

// Checks the name, kind, encoding and any credential to be replaced before reading the file, then
// encodes, wraps and stores the content. Nothing is stored unless all of these succeed.
Result<ToolOutput> import_from_file(KeyFiles& files, ExecContext& call, const ImportArgs& args) {
    const std::string name(trim(args.credential_name));
    TRY_OR(vault::validate_credential_name(name),
           invalid_input("{}（收到「{}」，例：app_updater_signing_key）", error, name));
    const auto kind = TRY(import_kind(args, name));
    const auto encoding = TRY(parse_file_encoding(args.encoding)).value_or(FileEncoding::Text);
    const auto replaced = TRY(replaced_id(files, call, name, args));

    const auto file = TRY(files.paths.read_import_file(args.path));
    auto value = TRY(stored_text(file, encoding, args.path));
    // Done before the wrapping below, so that the content itself is registered as a secret and not
    // the JSON around it.
    call.access.secrets.add(value.expose());
    const auto path = trim(args.path);
    if (kind == CredentialKind::GenericPassword) {
        const auto note = fmt::format("从文件导入：{}（{} 字节，encoding={}）", path, file.size(), enum_name(encoding));
        // The content goes into the password field, from which `load_credential_file_bytes` takes
        // it back; the other kinds store it bare.
        value = Secret(dump_json({{"password", value.expose()}, {"notes", note}}));
    }

    const auto remark =
        non_blank(args.remark) ? *args.remark : fmt::format("从文件导入：{}", fs::path(path).filename());
    const auto tags = import_tags(args, encoding);
    // An update passes kind and tags along with the value, because the encoding tag has to
    // describe the new content and not the one it replaces.
    TRY(replaced
            ? files.credentials.update(*replaced, {.kind = kind, .value = value, .remark = remark, .tags = tags})
            : files.credentials.create({.name = name, .kind = kind, .value = value, .remark = remark, .tags = tags}));

    const auto action = verb(replaced.has_value());
    // Hashes the file's bytes, not the stored form, so it can be compared with the start of the
    // SHA-256 of the file on disk. Eight hex digits show 4 of the 32 bytes.
    const auto fingerprint = crypto::sha256_hex(file.expose()).substr(0, 8);
    return ToolOutput{
        .text = fmt::format(
            "✓ 已{}凭据「{}」(kind={})\n  文件字节数: {}  encoding: {}  sha256 前 8 位: {}\n"
            "  内容已加密入库，你看不到明文。核对用 credential_compare_file，恢复用 credential_write_file。",
            action, name, enum_name(kind), file.size(), enum_name(encoding), fingerprint),
        .credential_names = {name},
        .summary = fmt::format("credential_import_from_file(path={}) -> {} {} ({}B, {}, sha256:{})", path, action, name,
                               file.size(), enum_name(encoding), fingerprint),
    };
}

/// Whether the import would replace a credential, which only the vault can add.
gate::ActionSummary import_summary(const KeyFiles& files, const gate::SummarizedCall& call) {
    auto summary = gate::summaries::import_from_file(call);
    if (const auto credential = non_blank(string_at(call.args, "credential_name"))) {
        // When the vault can't say, the prompt warns of the worse case.
        const auto existing = files.rows.by_name(*credential);
        summary.facts.push_back(gate::import_mode_fact(!existing || existing->has_value(), call.args));
    }
    return summary;
}

// The summary callback holds `files` through `std::cref`, so `files` must outlive the tool.
Builtin credential_import_from_file(KeyFiles& files) {
    // Has to match the kinds that `ensure_file_kind_convertible` accepts.
    const auto kinds = Json::array({"generic_password", "custom", "http_api"});
    return {
        .name = "credential_import_from_file",
        .description =
            "把本地文件的内容存成一条凭据（备份密钥文件用，如 应用更新签名私钥 keys/*.key）。"
            "Tavik 自己读文件、加密入库，你只收到名称 / 类型 / 字节数 / sha256 前 8 位，看不到内容。"
            "文本文件 encoding=text（默认，逐字节原样保存）；二进制文件（.p12 / .jks）传 encoding=base64。"
            "文件上限 64 KB，拒绝目录与符号链接。同名凭据已存在时须传 overwrite=true。"
            "改动型：走桌面端阻塞确认（弹窗显示文件绝对路径、大小、目标凭据、新建还是覆盖）。"
            "存完用 credential_compare_file 核对，恢复用 credential_write_file。",
        .input_schema = object_schema(
            {
                {"path", property("string", "要导入的文件绝对路径")},
                {"credential_name", property("string", "目标凭据名（a-z0-9_，2-64）")},
                {"kind",
                 typed("string", {{"enum", kinds},
                                  {"description",
                                   "凭据类型（默认 generic_password：内容放进密码字段，桌面端密码页可直接复制）"}})},
                {"remark", property("string", "备注（缺省自动写「从文件导入：<文件名>」）")},
                {"tags",
                 typed("array", {{"items", typed("string")}, {"description", "附加标签（会自动加 file-import）"}})},
                {"overwrite", property("boolean", "同名凭据已存在时是否覆盖（默认 false）")},
                {"encoding", encoding_property("text（默认）或 base64（二进制文件）")},
            },
            {"path", "credential_name"}),
        .requires_confirm = true,
        .exemptible = false,
        .summary = std::bind_front(import_summary, std::cref(files)),
        .group = gate::tool_groups::credential_care,
        .run = with_args(files, import_from_file),
    };
}

}  // namespace

// Keeps a sliding window for each credential. After comparisons at 0, 10, 20, 30 and 40 seconds,
// one at 45 is refused with a wait of 15 seconds; at 60 the first has left the window and a new
// one passes.
Status CompareAttempts::count(const std::string& credential_name) {
    constexpr auto window = 60s;
    constexpr size_t most = 5;
    // Held from the clearing of old attempts to the adding of the new one; otherwise two calls at
    // once could both take the last free place. Reading the clock under it also keeps the queue in
    // time order, which removal from the front relies on.
    std::lock_guard lock(mutex_);
    const auto now = clock_.uptime();
    auto& attempts = recent_[credential_name];
    while (!attempts.empty() && now - attempts.front() >= window) attempts.pop_front();
    if (attempts.size() >= most) {
        // Part seconds are dropped, and the minimum keeps a remaining 0.4 seconds from being told
        // as 0.
        const auto wait = std::max(1s, std::chrono::floor<std::chrono::seconds>(window - (now - attempts.front())));
        return permission_denied("比对过于频繁：同一凭据 {} 秒内最多比对 {} 次（防止逐个试探内容）。请 {} 秒后再试",
                                 window.count(), most, wait.count());
    }
    // Refused attempts return before this and aren't recorded, so trying again too early doesn't
    // lengthen the wait.
    attempts.push_back(now);
    return {};
}

std::vector<Builtin> key_file_tools(KeyFiles& files) {
    return {credential_import_from_file(files), credential_compare_file(files), credential_write_file(files)};
}

}  // namespace tavik::tools
