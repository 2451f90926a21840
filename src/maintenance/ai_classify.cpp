#include "maintenance/ai_classify.h"

#include <map>
#include <set>

#include "base/log.h"
#include "base/text.h"
#include "llm/answer_text.h"

namespace tavik::maintenance {

using namespace llm;
using std::optional;
using std::string;

namespace {

constexpr Logger logger{"tavik_lib::services::vault::ai_classify"};
constexpr size_t batch_size = 12;
constexpr size_t max_existing_tags = 80;
constexpr uint32_t answer_tokens = 4096;
constexpr std::string_view request_id = "ai-classify";

constexpr std::string_view system_prompt =
    "你是密码库归类助手。根据每条凭据的『名称/域名(domain)/备注(remark)/已有标签(tags)』，给它归一个文件夹名(folder)"
    "，并最多给 1 个标签(tags)。\n"
    "规则：\n"
    "① 文件夹：优先复用 existing_folders 里的，语义相近就用现成的，不要造同义新名；实在没有再起一个简洁新名（例：云服"
    "务、开发工具、社交、金融、购物、邮箱、AI工具、游戏、设计）。\n"
    "② 标签 tags：**最多 1 个，能不给就不给**（返回空数组 []）。**必须优先从 existing_tags 里选**已有的；只有当 "
    "existing_tags 里确实没有任何贴切的，才允许新建 1 个。**严禁造同义词**（已有『服务器』就别再造『云服务器』『服务器"
    "节点』；已有『AI工具』就别造『AI』『人工智能』）。不要把文件夹名重复当标签。\n"
    "③ 每个 item 都要在结果里出现，用其原始 id。\n"
    "只输出 JSON，形如 "
    R"({"items":[{"id":"...","folder":"...","tags":[".."],"reason":"一句话理由"}]})"
    "，不要任何额外文字、解释或 markdown 代码块标记。";

struct Candidate {
    string id;
    string name;
    std::optional<string> domain;
    std::optional<string> remark;
    std::vector<string> tags;
    std::optional<string> folder_id;
};

/// The tags most used among the candidates, ties in byte order.
std::vector<string> most_used_tags(const std::vector<Candidate>& candidates) {
    std::map<string, size_t> counts;
    for (const auto& candidate : candidates)
        for (const auto& tag : candidate.tags) ++counts[tag];
    std::vector<std::pair<string, size_t>> ranked(counts.begin(), counts.end());
    std::ranges::stable_sort(ranked, [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<string> tags;
    for (auto& [tag, count] : ranked) {
        if (tags.size() == max_existing_tags) break;
        tags.push_back(std::move(tag));
    }
    return tags;
}

bool same_ignoring_ascii_case(const std::vector<string>& names, std::string_view name) {
    return std::ranges::any_of(names, [&](const string& known) { return equals_ignoring_ascii_case(known, name); });
}

}  // namespace

Result<ClassifyPreview> Classifier::preview(const std::optional<string>& profile_id, std::stop_token stop) const {
    const auto folders = TRY(folders_.list());
    std::map<string, string> folder_names;
    std::set<string> known_folders;
    std::vector<string> existing_folders;
    for (const auto& folder : folders) {
        folder_names[folder.id] = folder.name;
        known_folders.insert(to_lower(folder.name));
        existing_folders.push_back(folder.name);
    }

    std::vector<Candidate> candidates;
    // Held while the values are read, and let go before the model is asked.
    auto key = std::make_optional(encryption_.vault_key());
    for (const auto& row : TRY(rows_.all())) {
        if (row.kind != vault::CredentialKind::GenericPassword) continue;
        std::optional<string> domain;
        // Only the host of the address leaves the vault, never the value.
        if (const auto value = key->decrypt_credential_value(row.value))
            if (const auto parsed = ok(parse_json(value->expose())))
                if (const auto url = string_at(*parsed, "url")) domain = credential_domain(*url);
        candidates.push_back(
            {row.id, row.name, domain, row.remark, row.tags.value_or(std::vector<string>{}), row.folder_id});
    }
    key.reset();
    ClassifyPreview preview{.total = candidates.size()};
    if (candidates.empty()) return preview;

    const auto existing_tags = most_used_tags(candidates);
    std::map<string, AiItem> answered;
    std::optional<AppError> last_error;
    bool any_answered = false;
    for (size_t start = 0; start < candidates.size(); start += batch_size) {
        Json items = Json::array();
        for (size_t i = start; i < std::min(candidates.size(), start + batch_size); ++i) {
            const auto& c = candidates[i];
            items.push_back({{"id", c.id},
                             {"name", c.name},
                             {"domain", c.domain ? Json(*c.domain) : Json()},
                             {"remark", c.remark ? Json(*c.remark) : Json()},
                             {"tags", c.tags}});
        }
        const Json message{{"existing_folders", existing_folders}, {"existing_tags", existing_tags}, {"items", items}};
        const ChatRequest request{.profile_id = profile_id,
                                  .messages = {{"user", dump_json(message)}},
                                  .system = string(system_prompt),
                                  .max_tokens = answer_tokens};
        const auto answer = chat_.stream_chat(request, string(request_id), stop);
        if (!answer) {
            logger.warn("[ai_classify] 批次归类失败，跳过该批: {}", answer.error().message());
            last_error = answer.error();
            continue;
        }
        any_answered = true;
        if (preview.model.empty()) preview.model = answer->model;
        for (auto& item : parse_ai_classify_items(answer_text(answer->content))) {
            const auto folder = string(trim(item.folder.value_or("")));
            if (!folder.empty() && !same_ignoring_ascii_case(existing_folders, folder))
                existing_folders.push_back(folder);
            auto id = item.id;
            answered.insert_or_assign(std::move(id), std::move(item));
        }
    }
    if (!any_answered) return fail(*last_error);

    for (const auto& c : candidates) {
        const auto current = c.folder_id && folder_names.contains(*c.folder_id)
                                 ? std::optional(folder_names.at(*c.folder_id))
                                 : std::nullopt;
        ClassifySuggestion suggestion{.cred_id = c.id,
                                      .name = c.name,
                                      .domain = c.domain,
                                      .current_folder_id = c.folder_id,
                                      .current_folder_name = current,
                                      .current_tags = c.tags,
                                      .suggested_folder = current.value_or("")};
        if (const auto found = answered.find(c.id); found != answered.end()) {
            const auto& item = found->second;
            if (const auto folder = string(trim(item.folder.value_or(""))); !folder.empty())
                suggestion.suggested_folder = folder;
            for (const auto& tag : item.tags.value_or(std::vector<string>{}))
                if (const auto trimmed = trim(tag); !trimmed.empty()) suggestion.suggested_tags.emplace_back(trimmed);
            suggestion.reason = item.reason;
        }
        suggestion.folder_is_new =
            !suggestion.suggested_folder.empty() && !known_folders.contains(to_lower(suggestion.suggested_folder));
        preview.suggestions.push_back(std::move(suggestion));
    }
    return preview;
}

Result<ApplyResult> Classifier::apply(const std::vector<ApplyAssignment>& assignments) const {
    std::map<string, string> folder_ids;
    for (const auto& folder : TRY(folders_.list())) folder_ids[to_lower(folder.name)] = folder.id;

    ApplyResult result;
    for (const auto& assignment : assignments) {
        if (const auto name = string(trim(assignment.folder_name.value_or(""))); !name.empty()) {
            const auto lowered = to_lower(name);
            auto found = folder_ids.find(lowered);
            if (found == folder_ids.end()) {
                const auto created = TRY(folders_.create({.name = string(name)}));
                ++result.created_folders;
                found = folder_ids.emplace(lowered, created.id).first;
            }
            if (TRY(folders_.move_credential(assignment.cred_id, found->second))) ++result.moved;
        }
        if (assignment.tags) {
            TRY(credentials_.update(assignment.cred_id, {.tags = *assignment.tags}));
            ++result.tagged;
        }
    }
    return result;
}

void register_classify_commands(CommandTable& table, const Classifier& classifier) {
    table.async("vault_ai_classify_preview", {"profileId"},
                [&classifier](optional<string> id, std::stop_token stop) { return classifier.preview(id, stop); });
    table.sync("vault_ai_classify_apply", {"assignments"},
               [&classifier](std::vector<ApplyAssignment> assignments) { return classifier.apply(assignments); });
}

}  // namespace tavik::maintenance
