#include "base/text.h"
#include "file_lock/single_file_lock.h"
#include "gate/prepared_paths.h"
#include "gate/schema.h"

namespace tavik::file_lock {
namespace {

using namespace gate;
using std::optional;
using std::string;
using std::vector;

constexpr uint64_t default_limit = 50;
constexpr uint64_t most_listed = 200;

struct EncryptArgs {
    vector<string> paths;
};
TAVIK_RECORD(EncryptArgs, paths)

/// Refuses, before anyone is asked, what no approval could make run, and resolves and opens every path through the
/// guard: what is encrypted is the file that the person saw named, or nothing.
Status prepare_encryption(SingleFileLock& lock, const LocalPaths& paths, ExecContext& call, Json& args) {
    const auto decoded = TRY(read_args<EncryptArgs>(call, args));
    if (decoded.paths.empty()) return invalid_input("至少要给一个文件");
    if (!lock.recovery_exported()) {
        return invalid_input(
            "还没导出过恢复密钥，暂不能通过 AI 加密文件。请先在 Tavik 桌面端「文件加密」页导出并妥善保存恢复密钥 "
            "—— 否则金库损坏或重装后这些文件将永久无法打开。");
    }
    auto files = TRY(paths.hold_files_to_hand_over(decoded.paths, call.stop));
    show_resolved(args, "paths", 0, files);
    call.prepared = std::move(files);
    return {};
}

Result<ToolOutput> encrypt_files(SingleFileLock& lock, ExecContext& call, const EncryptArgs&) {
    const auto& files = *TRY(prepared_files(call));
    const auto key = TRY(lock.keys().single_file_master_key());

    vector<LockedFile> encrypted;
    vector<string> failed;
    for (const auto& file : files) {
        auto record = encrypt_held_file_in_place(key, file, lock.staging());
        if (record) {
            encrypted.push_back(std::move(*record));
        } else {
            failed.push_back(fmt::format("{}: {}", file.native(), record.error().message()));
        }
    }
    if (encrypted.empty()) return custom_error("没有任何文件被加密：\n{}", join(failed, "\n"));

    auto text = fmt::format("✓ 已加密 {} 个文件", encrypted.size());
    for (const auto& record : encrypted) text += fmt::format("\n  - {} → {}", record.original_name, record.cipher_path);
    if (!failed.empty()) {
        text += fmt::format("\n⚠️ 另有 {} 个失败（这些文件仍是明文）：", failed.size());
        for (const auto& failure : failed) text += fmt::format("\n  - {}", failure);
    }
    return ToolOutput{
        .text = std::move(text),
        .summary = fmt::format("file_lock_encrypt(ok={}, failed={})", encrypted.size(), failed.size()),
        .structured = Json{{"encrypted", to_json(encrypted)}, {"failed", failed}},
    };
}

Json encrypt_summary(const Json& args) {
    const auto paths = args.is_object() ? args.find("paths") : args.end();
    const auto count = args.is_object() && paths != args.end() && paths->is_array() ? paths->size() : 0;
    return Json{{"paths", fmt::format("<{} 个文件，路径已隐去>", count)}};
}

Builtin file_lock_encrypt(SingleFileLock& lock, const LocalPaths& paths) {
    return {
        .name = "file_lock_encrypt",
        .description =
            "用 Tavik 单文件加密把指定的本地文件就地加密（原文件被替换为 .tavik 密文）。"
            "🔒 本工具集**不提供解密** —— 要解密请在 Tavik 桌面端操作。⚠️ 调用前桌面端会弹窗审批。",
        .input_schema = object_schema({{"paths", typed("array", {{"items", typed("string")},
                                                                 {"minItems", 1},
                                                                 {"description", "要加密的本地文件绝对路径"}})}},
                                      {"paths"}),
        .args_summary = encrypt_summary,
        .destructive = true,
        .requires_confirm = true,
        .exemptible = false,
        .summary = summaries::file_lock_encrypt,
        .group = tool_groups::sharing,
        .prepare = [&lock, &paths](ExecContext& call,
                                   Json& args) { return prepare_encryption(lock, paths, call, args); },
        .run = with_args(lock, encrypt_files),
    };
}

struct ListArgs {
    optional<uint64_t> limit;
    optional<string> path_contains;
};
TAVIK_RECORD(ListArgs, limit, path_contains)

bool matches(const LockedFile& file, const string& filter) {
    return filter.empty() || contains(to_lower(file.original_name), filter) ||
           contains(to_lower(file.parent_dir), filter);
}

Result<ToolOutput> list_files(SingleFileLock& lock, ExecContext&, const ListArgs& args) {
    const auto limit = std::min(args.limit.value_or(default_limit), most_listed);
    const auto filter = to_lower(args.path_contains.value_or(""));
    vector<LockedFile> kept;
    for (auto& file : TRY(lock.files().list())) {
        if (matches(file, filter)) kept.push_back(std::move(file));
    }
    const auto total = kept.size();
    kept.resize(std::min<uint64_t>(total, limit));
    vector<string> lines{fmt::format("共 {} 条（显示 {} 条）：", total, kept.size())};
    for (const auto& file : kept) {
        lines.push_back(fmt::format("  - {} · {} · {} 字节{}\n    {}", file.original_name,
                                    file.state == LockedFileState::Encrypted ? "已加密" : "明文", file.size_bytes,
                                    file.missing ? " ⚠️ 文件已不在" : "", file.current_path));
    }
    return ToolOutput{
        .text = total == 0 ? "（没有匹配的单文件加密记录）" : join(lines, "\n"),
        .summary = fmt::format("file_lock_list(limit={}) -> {}", limit, total),
        .structured = Json{{"total", total}, {"files", to_json(kept)}},
    };
}

Builtin file_lock_list(SingleFileLock& lock) {
    return {
        .name = "file_lock_list",
        .description =
            "列出本机用 Tavik 单文件加密管理的文件：原文件名、所在目录、大小、当前是密文还是明文。"
            "🔒 只返回元数据，**不返回文件内容**（本工具集不提供任何解密能力）。",
        .input_schema = object_schema({
            {"limit",
             typed("integer", {{"minimum", 1}, {"maximum", most_listed}, {"description", "最多返回几条（默认 50）"}})},
            {"path_contains", property("string", "按路径 / 文件名子串过滤（不区分大小写）")},
        }),
        .read_only = true,
        .group = tool_groups::sharing,
        .run = with_optional_args(lock, list_files),
    };
}

}  // namespace

vector<Builtin> file_lock_tools(SingleFileLock& lock, const LocalPaths& paths) {
    return {file_lock_encrypt(lock, paths), file_lock_list(lock)};
}

}  // namespace tavik::file_lock
