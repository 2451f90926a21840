/*
 * Offers sharing to an agent as gate tools: making, listing and forgetting packs, keeping
 * contacts, and giving out this machine's recipient code. Each tool is a Builtin description
 * paired with a function that works on the Share and returns text, a one-line summary and, for
 * most, structured data. Making a pack takes two steps: prepare_pack opens the files before
 * approval and leaves them in the call, and create_pack packs those held files. The new passphrase
 * goes to the clipboard and not into the answer; if that fails, the pack and its ledger record are
 * rolled back.
 */
#include "base/log.h"
#include "base/random.h"
#include "base/text.h"
#include "gate/prepared_paths.h"
#include "gate/schema.h"
#include "share/feature.h"
#include "share/passphrase_words.h"

namespace tavik::share {
namespace {

using namespace gate;
using std::optional;
using std::string;
using std::vector;

constexpr Logger logger{"tavik_lib::services::vault::executor::builtin::share"};
constexpr std::string_view output_dir_setting = "share.mcp_output_dir";
constexpr std::string_view default_output_folder = "Tavik 分享包";
constexpr std::string_view default_pack_name = "分享包";
constexpr size_t stem_chars = 80;
constexpr int last_numbered_name = 999;
constexpr uint64_t default_limit = 50;
constexpr uint64_t most_listed = 200;

// The schema asks for at least one item, and prepare_pack refuses an empty list again on its own.
Json string_list(std::string_view description) {
    return typed("array", {{"items", typed("string")}, {"minItems", 1}, {"description", description}});
}

Json limit_property() {
    return typed("integer", {{"minimum", 1}, {"maximum", most_listed}, {"description", "最多返回几条（默认 50）"}});
}

/// A file name's stem from what the agent called the pack.
string pack_stem(std::string_view base) {
    string cleaned;
    for (const auto c : to_code_points(base)) {
        // Control characters (below 0x20, and 0x7F to 0x9F) and those that Windows forbids in file
        // names each become one underscore. Both slashes are among them, so the stem cannot lead
        // into another folder.
        const bool reserved = c < 0x20 || (c >= 0x7F && c <= 0x9F) || is_one_of(c, std::u32string_view(U"\\/:*?\"<>|"));
        append_utf8(cleaned, reserved ? U'_' : c);
    }
    // Outer spaces and dots go, then any spaces that the dots had covered: " ..a/b.. " ends as
    // "a_b", and "..." ends empty and takes the default name. The cut to 80 counts characters, not
    // bytes, so it does not split a Chinese character.
    const auto trimmed = trim(strip(trim(cleaned), "."));
    return trimmed.empty() ? string(default_pack_name) : string(first_chars(trimmed, stem_chars));
}

// Tries "x.tvks", then "x (2).tvks" up to "x (999).tvks", and falls back to a UUID. The path is
// only chosen here; nothing is created to reserve it.
fs::path free_pack_path(const fs::path& folder, const string& stem) {
    auto candidate = folder / fmt::format("{}.tvks", stem);
    for (int n = 2; n <= last_numbered_name && path_exists_or_link(candidate); ++n) {
        candidate = folder / fmt::format("{} ({}).tvks", stem, n);
    }
    // The loop can end on number 999 without having tested it, so the last candidate is tested
    // here.
    if (path_exists_or_link(candidate)) candidate = folder / fmt::format("{} ({}).tvks", stem, new_uuid());
    return candidate;
}

Result<fs::path> output_folder(const Share& share) {
    const auto setting = TRY(store::Settings(share.db).get(output_dir_setting));
    fs::path folder;
    // A blank setting counts as unset and falls through to the documents folder.
    if (setting && !is_blank(*setting)) {
        folder = *setting;
    } else {
        // The callback itself may be unset, which is treated like a folder that cannot be found.
        const auto documents = share.documents_folder ? share.documents_folder() : std::nullopt;
        if (!documents) return custom_error("定位不到文档目录，请在设置里指定分享包输出目录");
        folder = *documents / default_output_folder;
    }
    // Made with the pack, which takes it away again when the pack is refused.
    return folder;
}

Result<vector<string>> recipient_ids(const Share& share, const vector<string>& names) {
    const auto contacts = TRY(ShareContacts(share.db).list());
    vector<string> ids;
    for (const auto& name : names) {
        // Names must match a contact exactly. The first unknown one fails the whole call and lists
        // the known names, so that the agent can correct itself; no recipient is silently left
        // out.
        const auto found = std::ranges::find(contacts, name, &ShareContact::name);
        if (found == contacts.end()) {
            vector<string> known;
            for (const auto& contact : contacts) known.push_back(contact.name);
            return invalid_input("通讯录里没有「{}」（现有：{}）", name, join(known, "、"));
        }
        ids.push_back(found->id);
    }
    return ids;
}

struct CreateArgs {
    vector<string> files;
    optional<string> name;
    // An absent list and an empty one mean the same: a pack with only the passphrase to open it.
    optional<vector<string>> recipient_names;
    optional<string> note;
    optional<string> expires_at;
};
TAVIK_RECORD(CreateArgs, files, name, recipient_names, note, expires_at)

/// Resolves and opens every file through the guard before anyone is asked: a pack carries its files to someone else,
/// and carries those that the person saw named, whatever their paths name once the person has answered.
Status prepare_pack(const LocalPaths& paths, ExecContext& call, Json& args) {
    const auto decoded = TRY(read_args<CreateArgs>(call, args));
    if (decoded.files.empty()) return invalid_input("至少要给一个文件");
    auto files = TRY(paths.hold_files_to_hand_over(decoded.files, call.stop));
    // Puts the resolved files into the arguments, so the approval shows what was really opened. It
    // has to come before the next line, which moves the files away.
    show_resolved(args, "files", 0, files);
    call.prepared = std::move(files);
    return {};
}

Result<ToolOutput> create_pack(Share& share, ExecContext& call, const CreateArgs& args) {
    // Uses what prepare_pack left in the call, not args.files, and so does not resolve the paths a
    // second time. The list has at least one file, because prepare_pack refuses an empty one;
    // front() below relies on that.
    const auto& files = *TRY(prepared_files(call));
    const auto names = args.recipient_names.value_or(vector<string>());
    // Recipients are looked up before the pack is written, so a misspelled name leaves no file
    // behind.
    const auto ids = TRY(recipient_ids(share, names));
    const auto passphrase = passphrase_words();
    const auto folder = TRY(output_folder(share));
    const auto base = args.name ? *args.name : files.front().path().stem().string();
    // Without a name the first file's stem is used: "/a/report.pdf" gives "report.tvks". A name
    // given as an empty string also ends as the default, through pack_stem.
    const auto dest = free_pack_path(folder, pack_stem(base.empty() && !args.name ? default_pack_name : base));

    // The joined names are kept as a note for display, while the ids select the keys. With no
    // recipients the note is absent rather than empty.
    SharePackRequest request{.passphrase = passphrase,
                             .dest = dest.string(),
                             .recipient_ids = ids,
                             .note = args.note,
                             .recipient_note = names.empty() ? optional<string>() : join(names, "、"),
                             .expires_at = args.expires_at};
    for (const auto& file : files) {
        // The key is the index that the item is about to get, so this must run before the
        // push_back: the first file is held under 0, the second under 1.
        request.held.emplace(request.items.size(), file);
        request.items.push_back({ShareItemKind::Path, file.native()});
    }
    const auto pack = TRY(share.creation().create(request, {}));

    // Comes after the pack exists, so a failed copy has something to undo. A missing clipboard
    // callback counts as a failed copy, because the passphrase would otherwise reach nobody.
    if (const auto copied = share.copy_secret ? share.copy_secret(passphrase) : custom_error("没有剪贴板"); !copied) {
        std::error_code failed;
        // With an error_code, remove reports a failure instead of throwing, so the ledger record
        // is still dropped when the file cannot be deleted. Both outcomes go to the log.
        const bool removed = fs::remove(pack.pack_path, failed);
        const bool forgotten = ShareLedger(share.db).forget(pack.id).has_value();
        logger.warn("口令送剪贴板失败，已回滚：删包={} 删台账={}（{}）", removed, forgotten, copied.error().text);
        return custom_error(
            "口令没能送到剪贴板（{}）。刚生成的包已删除、台账已回滚 —— 否则会在磁盘上留下一个谁也打不开的文件。"
            "常见原因是别的程序正占着剪贴板，请稍后重试。",
            copied.error().text);
    }
    return ToolOutput{
        .text = join(
            vector<string>{
                fmt::format("✓ 已打包 {} 个文件 → {}", pack.item_count, pack.pack_path),
                "🔒 口令已复制到用户剪贴板，**没有返回给 AI**。",
                "⚠️ 请提醒用户：口令要用另一条渠道单独发给对方（电话 / 当面 / 别的 App），"
                "不要和文件发在同一个窗口 —— 否则加密就白做了。",
                fmt::format("收件人打开方式：装了 Tavik 双击即可；没装的话打开 {} 把文件拖进去。",
                            share.web_unlock_page)},
            "\n"),
        .summary = fmt::format("share_pack_create(items={}, recipients={}, dest={})", pack.item_count,
                               pack.recipient_count, pack.pack_path),
        .structured = Json{{"pack", to_json(pack)}},
    };
}

// Hides what could be private before the arguments are summarized: two paths become a count of 2,
// the name is dropped and the note is replaced by a marker. Recipient names and the expiry date
// stay readable. Arguments that are not an object are returned unchanged.
Json create_summary(const Json& args) {
    if (!args.is_object()) return args;
    auto shown = args;
    const auto files = args.find("files");
    // A missing or wrongly typed list counts as 0, so this also works on arguments that were never
    // validated.
    const auto count = files != args.end() && files->is_array() ? files->size() : 0;
    shown["files"] = fmt::format("<{} 个文件，路径已隐去>", count);
    shown.erase("name");
    if (shown.contains("note")) shown["note"] = "<有留言，内容已隐去>";
    return shown;
}

// Needs approval each time and cannot be exempted, since it hands local files to someone else. The
// prepare step keeps a reference to paths, which must outlive the tool.
Builtin share_pack_create(Share& share, const LocalPaths& paths) {
    return {
        .name = "share_pack_create",
        .description =
            "把若干本地文件打成一个加密分享包（.tvks），发给别人。🔒 **口令由 Tavik 生成并直接复制到用户剪贴板，"
            "不会返回给你** —— 调用成功后请提醒用户：口令必须用**另一条渠道**（电话 / 当面 / 别的 App）发给对方，"
            "不要和文件走同一个窗口。可选指定通讯录里的收件人（对方装了 Tavik 可免口令打开；口令槽仍然保留作退路）。"
            "输出目录固定，不接受指定路径。⚠️ 调用前桌面端会弹窗审批。",
        .input_schema = object_schema(
            {
                {"files", string_list("要打包的本地文件绝对路径")},
                {"name", property("string", "包的文件名（不含扩展名），如「给甲方的合同」")},
                {"recipient_names",
                 typed("array", {{"items", typed("string")},
                                 {"description", "通讯录里的收件人备注名（用 share_contact_list 查）"}})},
                {"note", property("string", "写进包里给收件人看的留言")},
                {"expires_at", property("string", "提示性有效期，如 2026-12-31（仅提醒，不强制）")},
            },
            {"files"}),
        .args_summary = create_summary,
        .requires_confirm = true,
        .exemptible = false,
        .summary = summaries::share_pack_create,
        .group = tool_groups::sharing,
        .prepare = [&paths](ExecContext& call, Json& args) { return prepare_pack(paths, call, args); },
        .run = with_args(share, create_pack),
    };
}

struct LimitArgs {
    optional<uint64_t> limit;
};
TAVIK_RECORD(LimitArgs, limit)

string pack_line(const SharePack& pack) {
    // The file count is always given; the other facts appear only when they apply. The pack's path
    // goes on a second, indented line.
    vector<string> facts{fmt::format("{} 个文件", pack.item_count)};
    if (pack.recipient_count > 0) facts.push_back(fmt::format("{} 位公钥收件人", pack.recipient_count));
    if (pack.recipient_note) facts.push_back(fmt::format("发给「{}」", *pack.recipient_note));
    if (pack.expires_at) facts.push_back(fmt::format("有效期 {}", *pack.expires_at));
    if (pack.pack_missing) facts.push_back("⚠️ 包文件已不在磁盘上");
    return fmt::format("  - {} · {} · {}\n    {}", pack.display_name, pack.created_at, join(facts, " · "),
                       pack.pack_path);
}

Result<ToolOutput> list_packs(Share& share, ExecContext&, const LimitArgs& args) {
    // The schema's upper bound is applied here too. A request for 500 with 230 packs in the ledger
    // lists 200, and no limit at all lists 50.
    const auto limit = std::min(args.limit.value_or(default_limit), most_listed);
    const auto packs = TRY(ShareLedger(share.db).list());
    const auto shown = std::min<uint64_t>(packs.size(), limit);
    // The end of the range stays inside the vector because shown is never more than packs.size().
    const vector<SharePack> listed(packs.begin(), packs.begin() + static_cast<ptrdiff_t>(shown));
    vector<string> lines{fmt::format("共 {} 个分享包（显示 {} 个）：", packs.size(), shown)};
    for (const auto& pack : listed) lines.push_back(pack_line(pack));
    // The total counts the whole ledger, while the packs given are only those listed, so the agent
    // can tell that some were left out.
    return ToolOutput{
        .text = packs.empty() ? "（还没有发出过任何加密分享包）" : join(lines, "\n"),
        .summary = fmt::format("share_pack_list(limit={}) -> {}", limit, packs.size()),
        .structured = Json{{"total", packs.size()}, {"packs", to_json(listed)}},
    };
}

Builtin share_pack_list(Share& share) {
    return {
        .name = "share_pack_list",
        .description =
            "列出本机发出过的加密分享包台账：发给谁、几个文件、多大、有效期、包文件还在不在。"
            "用户问『我上个月发给财务那个包』『那个包过期了没』时调这个。"
            "台账里**没有口令**（设计上就不存，连哈希都不存）。",
        .input_schema = object_schema({{"limit", limit_property()}}),
        .read_only = true,
        .group = tool_groups::sharing,
        .run = with_optional_args(share, list_packs),
    };
}

struct ForgetArgs {
    string pack_id;
};
TAVIK_RECORD(ForgetArgs, pack_id)

Result<ToolOutput> forget_pack(Share& share, ExecContext&, const ForgetArgs& args) {
    // Removes the record alone. The rollback in create_pack uses the same call but deletes the
    // file itself first.
    TRY(ShareLedger(share.db).forget(args.pack_id));
    return ToolOutput{
        .text = fmt::format("✓ 已从台账移除记录 {}\n（磁盘上的 .tvks 文件没有动；已发出的包无法撤回）", args.pack_id),
        .summary = fmt::format("share_pack_forget(id={})", args.pack_id),
    };
}

// Marked destructive although the file stays: the ledger record is lost, and with it the pack's
// place in share_pack_list.
Builtin share_pack_forget(Share& share) {
    return {
        .name = "share_pack_forget",
        .description =
            "把一条分享包记录从本地台账里移除。**只删台账记录，磁盘上的 .tvks 文件不动**，"
            "已经发出去的包也不受影响（分享包一旦发出就无法撤回，这是加密分享的固有性质）。"
            "⚠️ 调用前桌面端会弹窗审批。",
        .input_schema =
            object_schema({{"pack_id", property("string", "台账记录 id（用 share_pack_list 查）")}}, {"pack_id"}),
        .destructive = true,
        .requires_confirm = true,
        .exemptible = false,
        .summary = summaries::share_pack_forget,
        .group = tool_groups::sharing,
        .run = with_args(share, forget_pack),
    };
}

struct ContactArgs {
    string name;
    string recipient_code;
    optional<string> note;
};
TAVIK_RECORD(ContactArgs, name, recipient_code, note)

Result<ToolOutput> add_contact(Share& share, ExecContext&, const ContactArgs& args) {
    // The code is passed on as typed, and the answer is built from the contact that comes back, so
    // it shows what was stored rather than what was asked.
    const auto contact = TRY(ShareContacts(share.db).add(args.name, args.recipient_code, args.note));
    return ToolOutput{
        .text = fmt::format("✓ 已添加收件人「{}」\n  收件人码: {}", contact.name, contact.code),
        .summary = fmt::format("share_contact_add(name={})", contact.name),
        .structured = Json{{"contact", to_json(contact)}},
    };
}

// Asks for approval because later packs made for this name can be opened with the matching
// identity and no passphrase.
Builtin share_contact_add(Share& share) {
    return {
        .name = "share_contact_add",
        .description =
            "把别人的收件人码加进分享包通讯录，之后打包时可以指定他为收件人。⚠️ 调用前桌面端会弹窗审批 "
            "—— 收件人码决定了「谁能免口令打开你发的包」，加错一个等于给错误的人开了门。",
        .input_schema = object_schema(
            {
                {"name", property("string", "备注名，如「甲方」")},
                {"recipient_code", property("string", "对方给你的收件人码（tavik1… 开头）")},
                {"note", property("string", "备注（可选）")},
            },
            {"name", "recipient_code"}),
        .requires_confirm = true,
        .exemptible = false,
        .summary = summaries::share_contact_add,
        .group = tool_groups::sharing,
        .run = with_args(share, add_contact),
    };
}

Result<ToolOutput> list_contacts(Share& share, ExecContext&, const Json&) {
    const auto contacts = TRY(ShareContacts(share.db).list());
    vector<string> lines{fmt::format("共 {} 位收件人：", contacts.size())};
    for (const auto& contact : contacts) {
        lines.push_back(fmt::format("  - {} · {} · 添加于 {}", contact.name, contact.code, contact.created_at));
    }
    // For an empty address book the text explains how to get a first contact, while the structured
    // data is still a list.
    return ToolOutput{
        .text = contacts.empty() ? "（通讯录是空的；让对方在他的 Tavik 里复制「收件人码」发给你，再用 "
                                   "share_contact_add 添加）"
                                 : join(lines, "\n"),
        .summary = fmt::format("share_contact_list() -> {}", contacts.size()),
        .structured = Json{{"contacts", to_json(contacts)}},
    };
}

// There are no arguments to decode, so a plain lambda is enough. It holds share by reference, as
// share_identity_get does.
Builtin share_contact_list(Share& share) {
    return {
        .name = "share_contact_list",
        .description =
            "列出分享包通讯录里的收件人（备注名 + 收件人码）。收件人码是 X25519 公钥，属公开信息。"
            "打包时指定收件人，对方装了 Tavik 就能免口令直接打开。",
        .input_schema = object_schema({}),
        .read_only = true,
        .group = tool_groups::sharing,
        .run = [&share](ExecContext& call, const Json& args) { return list_contacts(share, call, args); },
    };
}

Result<ToolOutput> identity_get(Share& share, ExecContext&, const Json&) {
    // The first call makes the key pair, and later ones return the stored identity. Only the code
    // and its creation time go into the answer.
    const auto identity = TRY(IdentityStore(share.db, share.encryption).get_or_create());
    return ToolOutput{
        .text = fmt::format("我的收件人码：{}\n（生成于 {}。这是公钥，可以公开发给任何人。）", identity.code,
                            identity.created_at),
        .summary = "share_identity_get()",
        .structured = Json{{"code", identity.code}, {"createdAt", identity.created_at}},
    };
}

Builtin share_identity_get(Share& share) {
    return {
        .name = "share_identity_get",
        .description =
            "返回**我自己的收件人码** —— 把它发给别人，对方就能加密发文件给我，我免口令直接打开。"
            "这是公钥，属公开信息，可以随便发。（首次调用会自动生成密钥对。）",
        .input_schema = object_schema({}),
        .read_only = true,
        .group = tool_groups::sharing,
        .run = [&share](ExecContext& call, const Json& args) { return identity_get(share, call, args); },
    };
}

}  // namespace

// The tools keep references to share and paths, so both must live as long as the returned list or
// any copy of a tool from it.
vector<Builtin> share_tools(Share& share, const LocalPaths& paths) {
    return {share_pack_create(share, paths), share_pack_list(share),    share_pack_forget(share),
            share_contact_add(share),        share_contact_list(share), share_identity_get(share)};
}

}  // namespace tavik::share
