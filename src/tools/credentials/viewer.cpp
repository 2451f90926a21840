#include "tools/credentials/viewer.h"

#include "base/text.h"
#include "gate/schema.h"

namespace tavik::tools {
namespace {

using namespace gate;
using vault::CredentialMeta;

constexpr const char* viewer_label = "credential-viewer";
constexpr size_t most_per_request = 20;
constexpr size_t most_entries = 40;
constexpr size_t most_requests = 10;
constexpr auto raise_interval = 10s;

struct ShowArgs {
    std::optional<std::vector<std::string>> names;
    std::optional<std::string> query;
    std::optional<std::string> kind;
    std::optional<std::string> tag;
    std::optional<std::string> reason;
};
TAVIK_RECORD(ShowArgs, names, query, kind, tag, reason)

class Search {
public:
    explicit Search(const ShowArgs& args) : kind_(non_blank(args.kind)), tag_(non_blank(args.tag)) {
        const auto query = to_lower(args.query.value_or(""));
        for (const auto term : split_whitespace(query)) terms_.emplace_back(term);
    }

    bool given() const { return !terms_.empty() || kind_ || tag_; }

    bool finds(const CredentialMeta& credential) const {
        const auto tags = credential.tags.value_or(std::vector<std::string>());
        if (!given() || (kind_ && kind_ != enum_name(credential.kind))) return false;
        if (tag_ && std::ranges::none_of(tags, [&](const auto& tag) { return equals_ignoring_ascii_case(tag, *tag_); }))
            return false;
        const auto text = to_lower(fmt::format("{} {} {} {}", credential.name, credential.account.value_or(""),
                                               credential.remark.value_or(""), join(tags, " ")));
        return std::ranges::all_of(terms_, [&](const auto& term) { return contains(text, term); });
    }

    std::optional<std::string> describe() const {
        std::vector<std::string> parts;
        if (!terms_.empty()) parts.push_back(fmt::format("关键词「{}」", join(terms_, " ")));
        if (kind_) parts.push_back("类型 " + *kind_);
        if (tag_) parts.push_back("标签 " + *tag_);
        return given() ? std::optional(join(parts, "，")) : std::nullopt;
    }

private:
    std::vector<std::string> terms_;
    std::optional<std::string> kind_;
    std::optional<std::string> tag_;
};

struct Selection {
    std::vector<CredentialMeta> found;
    std::vector<std::string> missing;

    std::string missing_line() const { return missing.empty() ? "" : "\n未找到：" + join(missing, "、"); }
};

/// The named credentials in the order given, then what the search finds.
Result<Selection> select(const std::vector<CredentialMeta>& visible, const ShowArgs& args, const Search& search) {
    Selection selection;
    std::set<std::string> taken;
    const auto take = [&](const CredentialMeta& credential) {
        if (taken.insert(credential.id).second) selection.found.push_back(credential);
    };
    for (const auto& given : args.names.value_or(std::vector<std::string>())) {
        const auto name = trim(given);
        const auto match = std::ranges::find_if(
            visible, [&](const auto& credential) { return equals_ignoring_ascii_case(credential.name, name); });
        if (match != visible.end()) {
            take(*match);
        } else if (!name.empty()) {
            selection.missing.emplace_back(name);
        }
    }
    if (selection.found.empty() && selection.missing.empty() && !search.given()) {
        return invalid_input("请至少给出 names，或 query / kind / tag 之一");
    }
    for (const auto& credential : visible) {
        if (search.finds(credential)) take(credential);
    }
    if (selection.found.size() > most_per_request) {
        return invalid_input("匹配到 {} 条，超过单次 {} 条上限，未弹窗。请缩小范围：加 kind / tag，或写更具体的关键词",
                             selection.found.size(), most_per_request);
    }
    return selection;
}

Result<ToolOutput> show(const vault::CredentialRows& rows, CredentialViewer& viewer, const ExecContext& call,
                        const ShowArgs& args) {
    auto visible = TRY(rows.list());
    std::erase_if(visible, [&](const auto& credential) { return !call.access.can_see(credential.name); });
    const Search search(args);
    const auto selection = TRY(select(visible, args, search));
    if (selection.found.empty()) {
        return ToolOutput{.text = "没有找到匹配的凭据，未弹出窗口。可先用 list_credentials 查准确的凭据名。" +
                                  selection.missing_line(),
                          .summary = "credential_show -> 0 条，未弹窗"};
    }

    TRY(viewer.show(selection.found, {non_blank(args.reason), search.describe(), call.caller}));
    std::vector<std::string> names, lines;
    for (const auto& credential : selection.found) {
        names.push_back(credential.name);
        lines.push_back(fmt::format("- {}（{}）", credential.name, enum_name(credential.kind)));
    }
    return ToolOutput{
        .text = fmt::format("已在用户桌面弹出 Tavik「查看凭据」窗口，共 {} 条：\n{}\n"
                            "用户验证身份后会自己查看；明文不会返回给你，请告诉用户去窗口里看。{}",
                            lines.size(), join(lines, "\n"), selection.missing_line()),
        .summary = "弹出查看窗：" + join(names, ", "),
    };
}

}  // namespace

CredentialViewer::CredentialViewer(platform::Windows& windows, const Events& events, const Clock& clock)
    : windows_(windows), events_(events), clock_(clock) {
    window_listening_ = windows.window_event.connect([this](const std::string& label, platform::WindowEvent event) {
        if (label == viewer_label && event == platform::WindowEvent::Destroyed) clear();
    });
}

Status CredentialViewer::show(const std::vector<CredentialMeta>& credentials, ViewerRequest request) {
    // Two first requests at once would both try to open the window.
    std::lock_guard one_at_a_time(opening_);
    const bool raise = remember(credentials, std::move(request));
    if (windows_.exists(viewer_label)) {
        events_.emit("vault://credential-viewer-updated");
        if (raise) windows_.bring_forward(viewer_label);
        return {};
    }
    const auto opened = windows_.open({.label = viewer_label,
                                       .title = "Tavik · 查看凭据",
                                       .size = {660, 720},
                                       .min_size = {480, 420},
                                       .decorated = false,
                                       .always_on_top = true});
    if (opened) return {};
    clear();
    return custom_error("创建查看窗口失败: {}", opened.error());
}

bool CredentialViewer::remember(const std::vector<CredentialMeta>& credentials, ViewerRequest request) {
    std::lock_guard lock(mutex_);
    auto& [locked, hidden_count, entries, requests] = shown_;
    for (const auto& credential : credentials)
        std::erase_if(entries, [&](const auto& entry) { return entry.id == credential.id; });
    entries.insert(entries.begin(), credentials.begin(), credentials.end());
    entries.resize(std::min(entries.size(), most_entries));

    request.at = clock_.unix_seconds();
    requests.insert(requests.begin(), std::move(request));
    requests.resize(std::min(requests.size(), most_requests));

    const auto now = clock_.uptime();
    if (last_raise_ && now - *last_raise_ < raise_interval) return false;
    last_raise_ = now;
    return true;
}

ViewerSnapshot CredentialViewer::snapshot(bool locked) const {
    std::lock_guard lock(mutex_);
    return locked ? ViewerSnapshot{true, shown_.entries.size(), {}, shown_.requests} : shown_;
}

void CredentialViewer::clear() {
    std::lock_guard lock(mutex_);
    shown_ = {};
    last_raise_.reset();
}

Builtin credential_show(const vault::CredentialRows& rows, CredentialViewer& viewer) {
    return {
        .name = "credential_show",
        .description =
            "在用户桌面弹出 Tavik「查看凭据」窗口，列出指定或搜到的凭据；用户验证身份后自己点小眼睛看明文、复制或打开编辑。"
            "用户说「帮我找一下 / 我要看 X 的密钥 / 把这几个 key 给我看看」时用它。"
            "可按 names 精确指定，或用 query / kind / tag 搜索（单次最多 20 条）。"
            "🔒 你拿不到明文，只收到弹出了哪几条；不要尝试用其它办法把密钥带进对话。",
        .input_schema = object_schema({
            {"names",
             typed("array", {{"items", typed("string")}, {"description", "精确的凭据名（list_credentials 可查）"}})},
            {"query", property("string", "关键词，匹配名称 / 账号 / 备注 / 标签；空格分隔的多个词须全部命中")},
            {"kind", property("string", "按凭据类型过滤，如 http_auth / generic_password")},
            {"tag", property("string", "按标签过滤")},
            {"reason", property("string", "一句话说明为什么要用户看（显示在窗口顶部）")},
        }),
        .read_only = true,
        .group = gate::tool_groups::credential_care,
        .run = [&](ExecContext& call, const Json& args) -> Result<ToolOutput> {
            return show(rows, viewer, call, TRY(read_args<ShowArgs>(call, args)));
        },
    };
}

void register_viewer_commands(CommandTable& table, const CredentialViewer& viewer, const desktop::LockFlag& lock_flag,
                              const desktop::RevealWindow& reveal_window) {
    table.sync("credential_viewer_get", {},
               [&] { return viewer.snapshot(lock_flag.is_set() && !reveal_window.is_open()); });
}

}  // namespace tavik::tools
