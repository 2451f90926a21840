/*
 * Turns a call into the question put to the user: a preview of its arguments, the requests of a
 * batch and the scope an exemption could cover. question_about fills these in from the tool and
 * the arguments. insist_on_asking must come after it, since it clears exemption fields that
 * question_about sets.
 */
#include "gate/approval/question.h"

#include "base/encoding.h"
#include "base/text.h"
#include "gate/http_method.h"
#include "gate/summary/previews.h"
#include "net/url.h"

namespace tavik::gate {
namespace {

constexpr size_t preview_bytes = 2048;
constexpr size_t most_batch_items = 500;
constexpr size_t item_body_chars = 200;

std::string preview_of(const Json& args) {
    const auto text = dump_json_pretty(args);
    return text.size() <= preview_bytes ? text : fmt::format("{}\n… [已截断]", first_bytes(text, preview_bytes));
}

std::optional<std::string> filled(const Json& object, std::string_view key) {
    auto text = string_at(object, key);
    return text && !text->empty() ? text : std::nullopt;
}

std::vector<BatchItemPreview> batch_items_of(const Json& args) {
    std::vector<BatchItemPreview> items;
    for (const auto& item : elements(member(args, "requests"))) {
        if (items.size() == most_batch_items) break;
        const auto body = filled(item, "body");
        // A request without a URL still gets its place in the list, with "?" instead.
        items.push_back({effective_http_method(item, member(args, "extra_headers")).name,
                         filled(item, "url").value_or("?"),
                         body ? std::optional(ellipsize(*body, item_body_chars)) : std::nullopt});
    }
    return items;
}

// Takes the names without their values; the set sorts them and drops repeats, so `b=2&a=1&b=3`
// gives `?a&b` and the order of parameters does not split a scope. "+" becomes a space before
// decoding, so that an encoded plus sign survives.
std::string parameter_names(const net::Url& url) {
    const auto query = url.query().value_or("");
    std::set<std::string> names;
    for (const auto parameter : split(query, "&")) {
        if (!parameter.empty())
            names.insert(percent_decode(replace_all(parameter.substr(0, parameter.find('=')), "+", " ")));
    }
    return names.empty() ? "" : "?" + join(names, "&");
}

std::optional<ExemptScope> scope_of_request(std::string_view name, const Json& args) {
    const auto credential = filled(args, "credential_name");
    const auto url = net::Url::parse(filled(args, "url").value_or(""));
    const auto parts = url ? url_parts(*url) : std::nullopt;
    const auto method = effective_http_method(args);
    if (has_member(args, "requests") || !credential || !parts || method.ambiguous) return std::nullopt;

    const auto query = parameter_names(*url);
    // A change in any of the six parts makes another key, while calls that differ only in
    // parameter values share one: `?id=1` and `?id=2` both end in `?id`. The label shows the user
    // the same parts, except the tool's name.
    return ExemptScope{
        fmt::format("{}\n{}\n{}\n{}\n{}\n{}", name, *credential, method.name, parts->origin, parts->path, query),
        fmt::format("{} {}{}{}（凭据 {}）", method.name, parts->origin, parts->path, query, *credential)};
}

/// A single request's credential shows only among the arguments, and a long body could push it out of their preview.
void name_the_credential(Question& question, const Json& args) {
    const auto credential = filled(args, "credential_name");
    auto& summary = question.action.summary;
    // The size tells whether the preview was cut: a whole one has at most 2048 bytes, and the note
    // added by preview_of takes a cut one past that. Batches are left out here.
    if (credential && summary && !question.batch_items && question.args_preview.size() > preview_bytes) {
        summary->facts.push_back({"凭据", *credential});
    }
}

}  // namespace

Question question_about(Action action, const Builtin* tool, const Json& args) {
    Question question{.action = std::move(action), .args_preview = preview_of(args)};
    question.exemptible_by_name = !tool || tool->exemptible;
    if (tool && tool->approves_by_endpoint) {
        // A `requests` that is not an array yields no items, but its mere presence still makes
        // scope_of_request refuse a scope.
        if (member(args, "requests").is_array()) question.batch_items = batch_items_of(args);
        question.scope = scope_of_request(tool->name, args);
        name_the_credential(question, args);
    }
    return question;
}

void insist_on_asking(Question& question, std::string reason) {
    question.exemptible_by_name = false;
    question.scope.reset();
    // The names refer to the question's own action, so what is written to `summary` below reaches
    // the question.
    auto& [capability, description, caller, summary] = question.action;
    // An action without a summary gets a plain one, so that the risk and the reason have somewhere
    // to go.
    if (!summary)
        summary = ActionSummary{.verb = "调用 " + capability, .target = first_line_shortened(description, 40)};
    summary->risk = Risk::High;
    summary->facts.push_back({"确认原因", std::move(reason)});
}

}  // namespace tavik::gate
