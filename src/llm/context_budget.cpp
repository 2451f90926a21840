/*
 * Fits a chat's history into a model's context window by estimating tokens and dropping older
 * messages. The limits come from the profile first and then, field by field, from the preset
 * table. The window, less the answer's share and a fixed reserve, is the budget `trim_history`
 * works to; a retry uses half the current estimate instead. Sums and differences stop at the
 * 32-bit bounds, so a huge history counts as too large rather than wrapping round to a small
 * number.
 */
#include "llm/context_budget.h"

#include <limits>

#include "base/log.h"
#include "base/text.h"

namespace tavik::llm {
namespace {

constexpr Logger logger{"tavik_lib::services::vault::llm"};
constexpr uint64_t estimate_bound = std::numeric_limits<uint32_t>::max();
constexpr uint32_t per_message_tokens = 8;

// Added in 64 bits first: in 32 bits, 4294967290 + 10 would wrap to 4 and pass as a tiny history.
uint32_t saturating_add(uint32_t a, uint32_t b) {
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{a} + b, estimate_bound));
}

// A window smaller than what is taken from it gives a budget of 0, not a huge one.
uint32_t saturating_sub(uint32_t a, uint32_t b) {
    return a > b ? a - b : 0;
}

bool has_block_of_type(const ChatMessage& message, std::string_view type) {
    for (const auto& block : elements(message.content))
        if (as_string(member(block, "type")) == type) return true;
    return false;
}

// Numbers marked as coming from a preset, or without a known mark, are ignored here, so that
// `preset_limits` reads the table's present values instead.
std::optional<TokenLimits> user_limits(const ApiProfileInfo& profile) {
    const auto source = profile.limits_source ? enum_from_name<LimitsSource>(*profile.limits_source) : std::nullopt;
    if (!source || *source == LimitsSource::Preset || (!profile.context_window && !profile.max_output))
        return std::nullopt;
    const auto per_field = [&](const auto& number) { return number ? source : std::nullopt; };
    return TokenLimits{profile.context_window, profile.max_output, *source, per_field(profile.context_window),
                       per_field(profile.max_output)};
}

std::optional<TokenLimits> preset_limits(const PresetTable& presets, const ApiProfileInfo& profile) {
    const auto kind = provider_kind_from_str(profile.provider);
    if (!kind) return std::nullopt;
    // The vendor follows from provider and address. An unknown vendor, or a model not among its
    // options, gives no limits.
    const auto* preset = presets.by_key(presets.vendor_for_base_url(*kind, profile.base_url));
    const auto* option = preset ? preset->model_option(trim(profile.model)) : nullptr;
    if (!option || (!option->context_window && !option->max_output)) return std::nullopt;
    const auto per_field = [](const auto& number) {
        return number ? std::optional(LimitsSource::Preset) : std::nullopt;
    };
    return TokenLimits{option->context_window, option->max_output, LimitsSource::Preset,
                       per_field(option->context_window), per_field(option->max_output)};
}

}  // namespace

// Two bytes count as one token, plus a fixed share per message: "hi" from "user" is 4 bytes with
// its quotes and 4 for the role, so 8 / 2 + 8 = 12.
uint32_t estimate_message_tokens(const ChatMessage& message) {
    // The same writer as the request body's, so the estimate counts the bytes that are sent.
    const uint64_t bytes = dump_json(message.content).size() + message.role.size();
    return static_cast<uint32_t>(std::min<uint64_t>(bytes / 2 + per_message_tokens, estimate_bound));
}

uint32_t estimate_tokens(const std::vector<ChatMessage>& messages) {
    uint32_t sum = 0;
    for (const auto& message : messages) sum = saturating_add(sum, estimate_message_tokens(message));
    return sum;
}

// One such block is enough: a user message that mixes text with a tool result can't serve as the
// anchor in `trim_history`.
bool is_tool_result_message(const ChatMessage& message) {
    return has_block_of_type(message, "tool_result");
}

bool has_tool_use_block(const ChatMessage& message) {
    return has_block_of_type(message, "tool_use");
}

// Keeps the first real user message, if small enough, and the longest run of newest messages that
// fits. With budget 100 and plain messages of 30 (user), 40, 40, 25 and 20, the first leaves 70;
// 20 and 25 fit, the next 40 doesn't, so three stay and two are dropped.
TrimmedHistory trim_history(const std::vector<ChatMessage>& messages, std::optional<uint32_t> budget) {
    const auto count = messages.size();
    if (!budget || messages.empty() || estimate_tokens(messages) <= *budget) return {messages, 0};

    std::optional<size_t> anchor;
    for (size_t i = 0; i < count && !anchor; ++i)
        if (messages[i].role == "user" && !is_tool_result_message(messages[i])) anchor = i;
    auto remaining = *budget;
    // The anchor may take at most half the budget, so a long opening message can't crowd out the
    // newest ones.
    if (anchor && estimate_message_tokens(messages[*anchor]) <= *budget / 2)
        remaining -= estimate_message_tokens(messages[*anchor]);
    else
        anchor.reset();

    size_t start = count;
    uint32_t sum = 0;
    while (start > 0) {
        const auto with = saturating_add(sum, estimate_message_tokens(messages[start - 1]));
        // Stops at the first message that doesn't fit instead of skipping it, so the kept tail has
        // no gaps.
        if (with > remaining) break;
        sum = with;
        --start;
    }
    // A tool result without the call it answers is refused by every endpoint, and so is a call without its result.
    while (start < count && is_tool_result_message(messages[start])) ++start;
    const auto end = start < count && has_tool_use_block(messages.back()) ? count - 1 : count;

    TrimmedHistory result;
    if (start < end) {
        // An anchor at or after `start` is already in the tail and would otherwise appear twice.
        if (anchor && *anchor < start) result.messages.push_back(messages[*anchor]);
        result.messages.insert(result.messages.end(), messages.begin() + start, messages.begin() + end);
    } else {
        // Nothing usable fitted, so the newest message without tool blocks is kept even if it
        // exceeds the budget. When there is none, the result is empty.
        for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
            if (has_tool_use_block(*it) || is_tool_result_message(*it)) continue;
            result.messages.push_back(*it);
            break;
        }
    }
    result.dropped = count - result.messages.size();
    return result;
}

// The user's numbers win one by one: a user window of 32000 with a preset of 128000 and 8192 gives
// 32000 and 8192. `source` stays the user's; the per-field sources tell them apart.
std::optional<TokenLimits> profile_token_limits(const PresetTable& presets, const ApiProfileInfo& profile) {
    const auto user = user_limits(profile);
    const auto preset = preset_limits(presets, profile);
    if (!user || !preset) return user ? user : preset;
    auto merged = *user;
    if (!merged.context_window) {
        merged.context_window = preset->context_window;
        merged.context_window_source = preset->context_window_source;
    }
    if (!merged.max_output) {
        merged.max_output = preset->max_output;
        merged.max_output_source = preset->max_output_source;
    }
    return merged;
}

uint32_t request_max_tokens(const PresetTable& presets, const ApiProfileInfo& profile,
                            std::optional<uint32_t> requested) {
    const auto limits = profile_token_limits(presets, profile);
    // Without a known output limit, `context_reserve` is the cap, even for a larger requested
    // number.
    const auto cap = limits && limits->max_output ? *limits->max_output : context_reserve;
    return std::min(cap, requested.value_or(default_max_tokens));
}

TrimmedRequest trim_history_to_context(const PresetTable& presets, const ApiProfileInfo& profile,
                                       const ChatRequest& request) {
    const auto limits = profile_token_limits(presets, profile);
    std::optional<uint32_t> budget;
    // With no known window the budget stays empty and the history is sent whole.
    if (limits && limits->context_window)
        budget = saturating_sub(
            saturating_sub(*limits->context_window, request.max_tokens.value_or(default_max_tokens)), context_reserve);
    auto trimmed = trim_history(request.messages, budget);
    if (trimmed.dropped > 0)
        logger.info("[llm] 历史超出上下文窗口，已裁掉最旧的 {} 条（模型 {}，预算 Some({}) tokens）", trimmed.dropped,
                    profile.model, *budget);
    auto sent = request;
    sent.messages = std::move(trimmed.messages);
    return {std::move(sent), trimmed.dropped};
}

// Returns 0 when nothing could be dropped, as with a single plain message, so a caller can tell
// that another try would send the same history.
size_t shrink_history_for_retry(std::vector<ChatMessage>& messages) {
    auto trimmed = trim_history(messages, estimate_tokens(messages) / 2);
    messages = std::move(trimmed.messages);
    return trimmed.dropped;
}

}  // namespace tavik::llm
