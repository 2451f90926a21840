/*
 * Answers the search meta tool by scoring tools against keywords. A `Query` splits the text into
 * words and platform names and adds English words for the Chinese ones it knows; each tool then
 * gets a score, and those above zero are sorted and cut to the limit. The answer is given twice,
 * as lines of text and as structured data, with the full input schema of the best hit so that it
 * can be called at once. A blank query lists the names instead.
 */
#include "mcp/tool_search.h"

#include "base/text.h"

namespace tavik::mcp {
namespace {

constexpr uint64_t default_limit = 10;
constexpr uint64_t highest_limit = 30;
constexpr size_t description_chars = 160;
constexpr uint32_t exact_name_score = 100;
constexpr uint32_t name_score = 3;

/// Tools are named in English and asked for in Chinese.
constexpr std::pair<std::string_view, std::string_view> synonyms[] = {
    {"推送", "push"},
    {"提交", "commit"},
    {"发布", "release publish"},
    {"发版", "release"},
    {"版本", "release tag"},
    {"仓库", "repo"},
    {"分支", "branch"},
    {"标签", "tag"},
    {"议题", "issue"},
    {"问题", "issue"},
    {"合并", "merge pr"},
    {"拉取请求", "pr pull"},
    {"工作流", "workflow run"},
    {"构建", "run workflow"},
    {"流水线", "run workflow"},
    {"日志", "log"},
    {"下载", "download"},
    {"上传", "upload"},
    {"删除", "delete"},
    {"变量", "variable"},
    {"对象存储", "r2 s3 cos object bucket"},
    {"存储桶", "bucket"},
    {"验证码", "totp"},
    {"密码", "password"},
    {"邮件", "mail"},
    {"凭据", "credential"},
    {"审计", "audit"},
    {"分享", "share"},
    {"文件", "file"},
    {"签名", "codesign"},
    {"克隆", "clone"},
    {"用量", "billing usage stats"},
    {"创建", "create"},
    {"新建", "create"},
    {"过期", "expiring expire"},
    {"到期", "expiring expire"},
    {"计费", "billing"},
    {"密钥", "secret key"},
};

class Query {
public:
    // `whole_` keeps its underscores for the comparison with a full name, while the words are
    // split at them: "git_push" gives `git` and `push`. Synonyms are sought in the whole text, as
    // Chinese is written without spaces: "上传文件" adds `upload` and `file`.
    explicit Query(std::string_view text) : whole_(to_lower(text)) {
        auto spaced = whole_;
        for (const auto* separator : {",", "_", "，"}) spaced = replace_all(spaced, separator, " ");
        add_terms(spaced);
        for (const auto& [chinese, english] : synonyms) {
            if (contains(whole_, chinese)) add_terms(english);
        }
    }

    // Words match as substrings, worth three points in the name and one each in the description
    // and the group. For "github push", `git_push` gets 3 for the word in its name and 1 for the
    // platform, before any points from its description or group.
    uint32_t score(const gate::McpToolInfo& tool) const {
        const auto name = to_lower(tool.name);
        const auto description = to_lower(tool.description);
        const auto group = to_lower(tool.group);
        uint32_t score = name == whole_ ? exact_name_score : 0;
        for (const auto& word : words_) {
            score += name_score * contains(name, word) + contains(description, word) + contains(group, word);
        }
        // Beside other words, a platform only orders the tools that those words found.
        if (score == 0 && !words_.empty()) return 0;
        // Tools that begin with `git_` gain a point for whichever platform is named. A query of
        // platform names alone has no words, so it gets here and finds tools by these points.
        for (const auto& platform : platforms_) score += contains(name, platform) || name.starts_with("git_");
        return score;
    }

private:
    void add_terms(std::string_view text) {
        // A term goes into one of the two sets, and a repeated term counts once.
        for (const auto term : split_whitespace(text)) {
            (is_one_of(term, {"github", "gitee", "gitcode", "gitlab"}) ? platforms_ : words_).emplace(term);
        }
    }

    std::string whole_;
    std::set<std::string> words_;
    std::set<std::string> platforms_;
};

// Points into the tool list, which must outlive the hits and stay unchanged meanwhile.
struct Hit {
    uint32_t score;
    const gate::McpToolInfo* tool;
};

struct Match {
    std::string name;
    // A view into the tool, unlike the strings beside it, so a match must not outlive its tool.
    std::string_view group;
    std::string description;
    bool read_only;
    bool destructive;
    bool require_confirm;
};
TAVIK_CAMEL_RECORD(Match, name, group, description, read_only, destructive, require_confirm)

std::vector<Hit> ranked_hits(const Tools& tools, const Query& query) {
    std::vector<Hit> hits;
    for (const auto& tool : tools) {
        if (const auto score = query.score(tool)) hits.push_back({score, &tool});
    }
    std::ranges::sort(hits, [](const Hit& a, const Hit& b) {
        // The scores are swapped between the two sides and the names are not, which sorts by
        // falling score and then by rising name.
        return std::tie(b.score, a.tool->name) < std::tie(a.score, b.tool->name);
    });
    return hits;
}

std::string short_description(std::string_view description) {
    // Removes the confirmation notice at both ends, since `require_confirm` already tells it and
    // it would use up the 160 characters. If the closing part is not found, `substr` keeps the
    // rest whole.
    if (const auto plain = strip_prefix(description, "⚠️ [需要桌面端确认] ")) {
        description = plain->substr(0, plain->find(" —— 调用此工具会触发桌面弹窗"));
    }
    return ellipsize(description, description_chars);
}

Match match_of(const gate::McpToolInfo& tool) {
    const auto hints = tool.annotations.value_or(gate::ToolAnnotations{});
    return {tool.name,
            tool.group,
            short_description(tool.description),
            hints.read_only_hint,
            hints.destructive_hint.value_or(false),
            tool.require_confirm};
}

std::string line_of(const Match& match) {
    // Read-only wins if a tool carries both hints; a tool with neither is shown as one that
    // changes things.
    const auto* kind = match.read_only ? "只读" : match.destructive ? "破坏性" : "改动";
    return fmt::format("- {} [{}{}] {}", match.name, kind, match.require_confirm ? "·需确认" : "", match.description);
}

ToolsCallResult all_names(const Tools& tools) {
    std::vector<std::string> names;
    for (const auto& tool : tools) names.push_back(tool.name);
    std::ranges::sort(names);
    return ToolsCallResult::success(fmt::format("共 {} 个能力：{}", names.size(), join(names, ", ")),
                                    Json{{"total", names.size()}, {"names", to_json(names)}});
}

// Needs at least one hit, for `front`, and `shown` no greater than the number of hits, for
// `first`; `answer_search` sees to both. The total counts the hits that were not shown too.
ToolsCallResult best_hits(const std::vector<Hit>& hits, size_t shown) {
    std::vector lines{fmt::format("匹配 {} 个，显示前 {} 个（用 {} 看参数，{} 调用）：", hits.size(), shown,
                                  describe_tool, invoke_tool)};
    std::vector<Match> matches;
    for (const auto& hit : std::span(hits).first(shown))
        lines.push_back(line_of(matches.emplace_back(match_of(*hit.tool))));

    const auto& best = *hits.front().tool;
    lines.push_back(fmt::format("\n第 1 条 {} 的完整参数（inputSchema）：{}", best.name, dump_json(best.input_schema)));
    return ToolsCallResult::success(
        join(lines, "\n"),
        Json{{"total", hits.size()}, {"matches", to_json(matches)}, {"firstInputSchema", best.input_schema}});
}

}  // namespace

ToolsCallResult answer_search(const Tools& tools, const Json& arguments) {
    const auto query = non_blank(string_at(arguments, "query"));
    if (!query) return all_names(tools);

    const auto hits = ranked_hits(tools, Query(*query));
    if (hits.empty()) {
        // Finding nothing counts as a success, with a hint on how to search better, and not as a
        // failed call.
        return ToolsCallResult::success(
            fmt::format(
                "没有匹配「{}」的能力。换个关键词（英文工具名里的词更容易中，如 release / upload / issue），或 query 留空列出全部能力名。",
                *query),
            Json{{"total", 0}, {"matches", Json::array()}});
    }
    // A limit of 0 becomes 1, 100 becomes 30, and a missing one 10. With three hits and a limit of
    // 10, `shown` is 3.
    const auto limit = std::clamp<uint64_t>(uint_at(arguments, "limit").value_or(default_limit), 1, highest_limit);
    return best_hits(hits, std::min(hits.size(), limit));
}

}  // namespace tavik::mcp
