/*
 * Turns the bytes of a streamed model reply into parser events and assembles the same answer in
 * blocks_. Data runs from feed through take_lines, handle_line and dispatch to handle, which gives
 * each JSON payload to the OpenAI or the Anthropic reader; both end in append_text,
 * append_reasoning and tool_call. Lines, events and the whole answer have size limits, and the
 * first error, from the server or from a limit, stops further payloads from being read. The caller
 * feeds pieces in order and then ends the parser with finish or partial, which move its state into
 * the result.
 */
#include "llm/stream_parser.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <limits>

#include "base/text.h"

namespace tavik::llm {
namespace {

using std::string;
using std::string_view;
using Events = std::vector<ParserEvent>;

constexpr size_t raw_text_limit = 1048575;
constexpr string_view byte_order_mark = "\xEF\xBB\xBF";

std::atomic<uint64_t> parser_counter{0};

/// A text member that is there and not empty.
std::optional<string> nonempty_text(const Json& object, string_view key) {
    auto value = as_string(member(object, key));
    return value && !value->empty() ? value : std::nullopt;
}

// A negative, fractional or non-numeric index gives none, and the callers then fall back to
// another way or skip the payload.
std::optional<uint64_t> index_of(const Json& value) {
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer() && value.get<int64_t>() >= 0) return value.get<int64_t>();
    return std::nullopt;
}

/// A positive count, clamped to 32 bits.
std::optional<uint32_t> token_count(const Json& usage, std::initializer_list<string_view> keys) {
    // The keys are alternatives in order, and zero counts as absent: with prompt_tokens 0 and
    // input_tokens 12 the result is 12. A later report of zero therefore cannot wipe out a count
    // already stored by read_usage.
    for (const auto key : keys) {
        const auto& value = member(usage, key);
        if (!value.is_number_integer()) continue;
        if (value.is_number_unsigned()) {
            const auto count = value.get<uint64_t>();
            if (count == 0) continue;
            return static_cast<uint32_t>(std::min<uint64_t>(count, std::numeric_limits<uint32_t>::max()));
        }
        const auto count = value.get<int64_t>();
        if (count <= 0) continue;
        return static_cast<uint32_t>(std::min<int64_t>(count, std::numeric_limits<uint32_t>::max()));
    }
    return std::nullopt;
}

/// Arguments as a tool call carries them: a text, or the compact text of a structure.
string arguments_text(const Json& value) {
    // A text is passed on untouched, since in a stream it may be just a fragment of JSON.
    if (value.is_string()) return value.get<string>();
    if (value.is_array() || value.is_object()) return dump_json(value);
    return {};
}

}  // namespace

// Maps to the names used for Anthropic replies, so both protocols end with one vocabulary. A
// reason without a counterpart, such as "content_filter", passes through unchanged.
StopReason stop_reason_from_openai(string_view finish_reason) {
    if (finish_reason == "stop") return "end_turn";
    if (finish_reason == "tool_calls" || finish_reason == "function_call") return "tool_use";
    if (finish_reason == "length") return "max_tokens";
    return string(finish_reason);
}

namespace {

/// Appends `next` to `into` when both are pieces of the same block's text or of the same call's input.
bool absorb(ParserEvent& into, ParserEvent& next) {
    if (auto* text = std::get_if<TextDelta>(&into)) {
        auto* more = std::get_if<TextDelta>(&next);
        // The index must agree as well as the kind, or pieces of two blocks would run together.
        if (!more || more->index != text->index) return false;
        text->text += more->text;
        return true;
    }
    if (auto* input = std::get_if<ToolInputDelta>(&into)) {
        auto* more = std::get_if<ToolInputDelta>(&next);
        if (!more || more->index != input->index) return false;
        input->partial_json += more->partial_json;
        return true;
    }
    // Other kinds, reasoning pieces among them, stay separate events.
    return false;
}

}  // namespace

// Compacts in place, with `kept` as the last event retained. Text "a", text "b", a tool start and
// text "c", all text in block 0, become "ab", the start and "c": text on the two sides of another
// event is not joined, so the order holds.
void join_adjacent_deltas(Events& events) {
    // Also covers the empty list, which the resize at the end would otherwise grow to one event.
    if (events.size() < 2) return;
    size_t kept = 0;
    for (size_t i = 1; i < events.size(); ++i) {
        if (absorb(events[kept], events[i])) continue;
        // The test avoids moving an event onto itself while nothing has been joined yet.
        if (++kept != i) events[kept] = std::move(events[i]);
    }
    events.resize(kept + 1);
}

string describe(const StreamOutcome& outcome) {
    switch (outcome.kind) {
        case StreamOutcome::Kind::Complete:
            return "Complete";
        case StreamOutcome::Kind::Truncated:
            return "Truncated";
        case StreamOutcome::Kind::Cancelled:
            return "Cancelled";
        case StreamOutcome::Kind::Failed:
            // Doubled braces print as single ones, so the text reads Failed { message: ... }.
            return fmt::format("Failed {{ message: {} }}", debug_quoted(outcome.detail));
        case StreamOutcome::Kind::NotEventStream:
            return fmt::format("NotEventStream {{ body: {} }}", debug_quoted(outcome.detail));
    }
    return {};
}

struct StreamParser::Payload {
    enum class Kind { EndMarker, Invalid, Value } kind;
    Json value;

    static Payload read(string_view data) {
        // Tested before parsing, because the marker is not JSON and would be counted as an invalid
        // payload.
        if (trim(data) == "[DONE]") return {Kind::EndMarker, nullptr};
        auto parsed = parse_json(data);
        if (!parsed) return {Kind::Invalid, nullptr};
        return {Kind::Value, std::move(*parsed)};
    }
};

// fetch_add returns the old value, so the first parser gets id "1". The counter is atomic and
// shared by the process, so parsers made on different threads get different ids; announce builds
// call ids from them.
StreamParser::StreamParser(ProviderKind protocol)
    : id_(std::to_string(parser_counter.fetch_add(1) + 1)), protocol_(protocol) {}

void StreamParser::feed(string_view bytes, Events& events) {
    if (overflowed_) return;
    pending_.append(bytes);
    // Complete lines are consumed before the size is checked, so the limit applies to the
    // unfinished rest. A large piece made of many short lines passes.
    take_lines(false, events);
    overflows(pending_.size(), max_stream_line_bytes, "一行", events);
}

// Answers whether reading has to stop, for this size or for an earlier overflow. Callers must
// return at once on true, because the buffers have been emptied and views into pending_ no longer
// hold.
bool StreamParser::overflows(size_t held, size_t limit, string_view what, Events& events) {
    if (held <= limit || overflowed_) return overflowed_;
    overflowed_ = true;
    pending_ = {};
    scanned_ = 0;
    data_lines_ = {};
    // An error the server reported earlier keeps its message, and no second StreamError is sent.
    if (error_) return true;
    // Shifting by 20 turns bytes into MiB: 8388608 >> 20 is 8.
    error_ = fmt::format("模型的流式回答{}超过 {} MiB 上限，已中止读取", what, limit >> 20);
    events.push_back(StreamError{*error_});
    return true;
}

void StreamParser::take_lines(bool at_end, Events& events) {
    size_t start = 0;
    for (;;) {
        // One pass over the bytes: a search for either break would look at each byte once for each, and a search
        // from the start of the line at every piece would look at a long line again and again.
        const auto found = std::find_if(pending_.begin() + static_cast<ptrdiff_t>(std::max(start, scanned_)),
                                        pending_.end(), [](char c) { return c == '\n' || c == '\r'; });
        if (found == pending_.end()) break;
        const auto end = static_cast<size_t>(found - pending_.begin());
        size_t next = end + 1;
        if (pending_[end] == '\r') {
            // A closing "\r" may be the first half of "\r\n".
            if (next == pending_.size() && !at_end) break;
            // "\r\n" is one break. Taken as two, the "\n" would look like an empty line and
            // dispatch the event too early.
            if (next < pending_.size() && pending_[next] == '\n') ++next;
        }
        handle_line(string_view(pending_).substr(start, end - start), events);
        // The overflow has emptied pending_, so `next` no longer lies inside it.
        if (overflowed_) return;
        start = next;
    }
    // Handled lines are dropped in one go, and the unfinished one moves to the front. With "data:
    // x\r" held, scanned_ becomes 7, so the next call starts at the "\r" and can see whether a
    // "\n" follows it.
    pending_.erase(0, start);
    // A lone "\r" at the end is looked at again once its follower arrives.
    scanned_ = pending_.ends_with('\r') ? pending_.size() - 1 : pending_.size();
}

void StreamParser::handle_line(string_view bytes, Events& events) {
    // Almost every line is valid already, and is read where it lies.
    string repaired;
    if (!is_utf8(bytes)) repaired = to_utf8_lossy(bytes);
    string_view line = repaired.empty() ? bytes : string_view(repaired);
    if (first_line_) {
        // Lowered on the first line whether or not a mark is there, so the same bytes later in the
        // stream count as content.
        first_line_ = false;
        if (line.starts_with(byte_order_mark)) line.remove_prefix(byte_order_mark.size());
    }
    // An empty line closes the event gathered so far.
    if (line.empty()) return dispatch(events);
    // A leading colon marks a comment in an event stream, often sent to keep the connection open.
    if (line.starts_with(':')) return;
    const auto colon = line.find(':');
    // Without a colon find gives npos, so the whole line is the name and the value is empty.
    const string_view name = line.substr(0, colon);
    string_view value = colon == string::npos ? string_view() : line.substr(colon + 1);
    // One space at most belongs to the syntax: "data: x" and "data:x" both give "x", while a
    // second space stays in the value.
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (name == "data" || name == "event") {
        // The first "data" or "event" line shows that this is an event stream. The raw text was
        // kept only in case it is not, and is dropped.
        if (!sse_seen_) {
            sse_seen_ = true;
            raw_text_ = {};
        }
        if (name == "data") {
            // The extra byte stands for the newline that dispatch puts between lines, and it makes
            // empty data lines count towards the limit too.
            event_bytes_ += value.size() + 1;
            if (overflows(event_bytes_, max_stream_event_bytes, "的一个事件", events)) return;
            data_lines_.emplace_back(value);
        } else
            event_name_ = string(trim(value));
        return;
    }
    if (name == "id" || name == "retry") return;
    // Keeps the body of a reply that is no event stream, so finish can return it. The size is
    // tested before the line is added, so the last line taken may go past the limit.
    if (!sse_seen_ && raw_text_.size() <= raw_text_limit) {
        raw_text_ += line;
        raw_text_ += '\n';
    }
}

void StreamParser::dispatch(Events& events) {
    // Name and lines are taken out before any early return, so nothing of this event leaks into
    // the next.
    const auto name = std::exchange(event_name_, std::nullopt);
    const auto lines = std::exchange(data_lines_, {});
    event_bytes_ = 0;
    if (lines.empty()) return;
    const auto data = lines.size() == 1 ? lines.front() : join(lines, "\n");
    if (is_blank(data)) return;
    const auto payload = Payload::read(data);
    // The joined lines are tried first, as one JSON value may be spread over several: "{" and "}"
    // make one object. Only if that fails is each line read alone, so {"a":1} and {"b":2} give two
    // payloads, and a closing [DONE] line is recognized too.
    if (payload.kind != Payload::Kind::Invalid || lines.size() < 2) return handle(payload, name, events);
    // Some servers put several complete payloads into one event, one a line.
    for (const auto& line : lines)
        if (!is_blank(line)) handle(Payload::read(line), name, events);
}

void StreamParser::handle(const Payload& payload, const std::optional<string>& event_name, Events& events) {
    // Whatever follows the end marker or an error is ignored, so later payloads cannot change the
    // answer.
    if (finished_ || error_) return;
    if (payload.kind == Payload::Kind::EndMarker) {
        finished_ = true;
        return;
    }
    if (payload.kind == Payload::Kind::Invalid) {
        ++invalid_payloads_;
        return;
    }
    // Comes before the split by protocol because both use the same error shapes, and a payload
    // that reports an error is not read for content.
    if (handle_error(payload.value, event_name, events)) return;
    if (protocol_ == ProviderKind::OpenAiCompatible)
        handle_openai(payload.value, events);
    else
        handle_anthropic(payload.value, event_name, events);
}

bool StreamParser::handle_error(const Json& payload, const std::optional<string>& event_name, Events& events) {
    std::optional<string> message;
    // A null "error" member counts as no error. Otherwise the message is taken from its "message",
    // then from the member itself if it is a text, then from its JSON: {"error":{"code":5}} gives
    // {"code":5}.
    if (const auto& error = member(payload, "error"); !error.is_null()) {
        if (auto text = as_string(member(error, "message")))
            message = std::move(text);
        else if (auto bare = as_string(error))
            message = std::move(bare);
        else
            message = dump_json(error);
    } else if (event_name == "error") {
        // Here the payload has no "error" member and only the event's name marks it as an error.
        auto text = as_string(member(payload, "message"));
        message = text ? std::move(*text) : dump_json(payload);
    }
    if (!message) return false;
    error_ = *message;
    events.push_back(StreamError{std::move(*message)});
    return true;
}

void StreamParser::handle_openai(const Json& payload, Events& events) {
    if (auto model = nonempty_text(payload, "model")) model_ = std::move(model);
    if (const auto& usage = member(payload, "usage"); usage.is_object()) read_usage(usage, events);
    const auto& choices = elements(member(payload, "choices"));
    // Model and usage are read above this return, since a chunk that reports usage can come with
    // an empty choices list.
    if (choices.empty()) return;
    const auto& choice = choices.front();
    // A choice without "delta" is read through "message", the shape of an unstreamed reply, so a
    // whole answer sent as one event is understood as well.
    const auto& delta = has_member(choice, "delta") ? member(choice, "delta") : member(choice, "message");
    for (const auto key : {"reasoning_content", "reasoning"})
        if (const auto text = nonempty_text(delta, key)) append_reasoning(*text, events);
    if (const auto text = nonempty_text(delta, "content")) append_text(0, *text, events);
    const auto& calls = elements(member(delta, "tool_calls"));
    // The place in the list, counted from 1, serves as the index for a call that has neither an
    // index nor an id.
    for (size_t i = 0; i < calls.size(); ++i) handle_openai_tool_call(calls[i], i + 1, events);
    if (const auto reason = nonempty_text(choice, "finish_reason")) stop_reason_ = stop_reason_from_openai(*reason);
}

void StreamParser::handle_openai_tool_call(const Json& call, size_t position, Events& events) {
    const auto id = nonempty_text(call, "id");
    const auto& function = member(call, "function");
    const auto name = as_string(member(function, "name"));
    const auto arguments = arguments_text(member(function, "arguments"));
    // Block 0 holds the text, so tool calls start at 1. A call that reuses an index with a new id is another call.
    uint64_t index = position;
    if (const auto given = index_of(member(call, "index"))) {
        index = *given + 1;
        const auto found = blocks_.find(index);
        const auto* there = found == blocks_.end() ? nullptr : std::get_if<ToolUseBlock>(&found->second);
        // Example: index 0 with id "a" opened block 1. Index 0 with id "b" then goes to the block
        // that already has id "b", or to a new one, block 2 if 1 is the highest. A piece without
        // an id stays with the block at its index.
        if (there && !there->id.empty() && id && there->id != *id)
            index = block_with_tool_id(*id).value_or(next_tool_index());
    } else if (id) {
        // Without an index the id alone identifies the call: a known id continues its block, and a
        // new one opens the next.
        index = block_with_tool_id(*id).value_or(next_tool_index());
    }
    tool_call(index, id, name, arguments, events);
}

void StreamParser::handle_anthropic(const Json& payload, const std::optional<string>& event_name, Events& events) {
    // The payload's own type comes first, and the event name stands in when it is missing. Types
    // not named below, such as "ping", change nothing.
    const auto type = as_string(member(payload, "type")).value_or(event_name.value_or(""));
    if (type == "message_start") {
        const auto& message = member(payload, "message");
        if (auto model = nonempty_text(message, "model")) model_ = std::move(model);
        if (const auto& usage = member(message, "usage"); usage.is_object()) read_usage(usage, events);
    } else if (type == "content_block_start") {
        if (const auto index = index_of(member(payload, "index")))
            start_anthropic_block(*index, member(payload, "content_block"), events);
    } else if (type == "content_block_delta") {
        if (const auto index = index_of(member(payload, "index")))
            apply_anthropic_delta(*index, member(payload, "delta"), events);
    } else if (type == "message_delta") {
        // Stored unmapped, because the reason already uses the names that stop_reason_from_openai
        // maps to.
        if (const auto reason = nonempty_text(member(payload, "delta"), "stop_reason")) stop_reason_ = *reason;
        if (const auto& usage = member(payload, "usage"); usage.is_object()) read_usage(usage, events);
    } else if (type == "message_stop") {
        finished_ = true;
    }
}

void StreamParser::start_anthropic_block(uint64_t index, const Json& block, Events& events) {
    const auto type = as_string(member(block, "type")).value_or("");
    if (type == "text") {
        // Opens the block even without text and leaves an existing one alone. A block that stays
        // empty is left out by assemble.
        blocks_.try_emplace(index, TextBlock{});
        if (const auto text = nonempty_text(block, "text")) append_text(index, *text, events);
    } else if (type == "tool_use") {
        const auto& input = member(block, "input");
        // A tool block usually starts with an empty input and gets its arguments in deltas. Taking
        // "{}" as the first fragment would give "{}{"a":1}", which does not parse.
        const auto arguments = input.is_object() && !input.empty() ? dump_json(input) : string();
        tool_call(index, as_string(member(block, "id")), as_string(member(block, "name")), arguments, events);
    } else if (type == "thinking") {
        const auto thinking = as_string(member(block, "thinking")).value_or("");
        if (!thinking.empty()) append_reasoning(thinking, events);
        // Reasoning is reported above in either case; the block with its signature is stored only
        // when thinking is to be kept for the content.
        if (keep_thinking_)
            blocks_[index] = ThinkingBlock{thinking, as_string(member(block, "signature")).value_or("")};
    } else if (type == "redacted_thinking") {
        if (keep_thinking_)
            blocks_.try_emplace(index, RedactedThinkingBlock{as_string(member(block, "data")).value_or("")});
    }
}

void StreamParser::apply_anthropic_delta(uint64_t index, const Json& delta, Events& events) {
    const auto type = as_string(member(delta, "type")).value_or("");
    if (type == "text_delta") {
        if (const auto text = nonempty_text(delta, "text")) append_text(index, *text, events);
    } else if (type == "input_json_delta") {
        // Carries neither id nor name, so the block is found by its index alone.
        tool_call(index, std::nullopt, std::nullopt, as_string(member(delta, "partial_json")).value_or(""), events);
    } else if (type == "thinking_delta") {
        const auto thinking = as_string(member(delta, "thinking")).value_or("");
        if (thinking.empty()) return;
        append_reasoning(thinking, events);
        if (auto* block = thinking_block(index)) block->thinking += thinking;
    } else if (type == "signature_delta") {
        const auto signature = as_string(member(delta, "signature")).value_or("");
        // A signature raises no event, but it is held in memory and so counts towards the same
        // total as text, reasoning and arguments.
        if (overflows(answer_bytes_ += signature.size(), max_stream_answer_bytes, "的总长", events)) return;
        if (auto* block = thinking_block(index)) block->signature += signature;
    }
}

// Returns the block at the index, opening one if there is none. The result is null when thinking
// is not kept or when the index belongs to a block of another kind, so callers must test it.
StreamParser::ThinkingBlock* StreamParser::thinking_block(uint64_t index) {
    if (!keep_thinking_) return nullptr;
    return std::get_if<ThinkingBlock>(&blocks_.try_emplace(index, ThinkingBlock{}).first->second);
}

void StreamParser::append_text(uint64_t index, const string& text, Events& events) {
    // try_emplace returns the block already there, if any. get_if then gives null when it is of
    // another kind, and the text is dropped without being counted.
    auto* block = std::get_if<TextBlock>(&blocks_.try_emplace(index, TextBlock{}).first->second);
    // The size is counted before the text is added, so the piece that breaks the limit appears
    // neither in the block nor in an event.
    if (!block || overflows(answer_bytes_ += text.size(), max_stream_answer_bytes, "的总长", events)) return;
    block->text += text;
    events.push_back(TextDelta{text, index});
}

void StreamParser::append_reasoning(const string& text, Events& events) {
    if (overflows(answer_bytes_ += text.size(), max_stream_answer_bytes, "的总长", events)) return;
    reasoning_ += text;
    events.push_back(ReasoningDelta{text});
}

// Both protocols bring their tool calls here, in pieces that may hold an id, a name, a fragment of
// the arguments or a mix. The block gathers them, and the call is announced once enough is known.
void StreamParser::tool_call(uint64_t index, const std::optional<string>& id, const std::optional<string>& name,
                             string_view fragment, Events& events) {
    auto* block = std::get_if<ToolUseBlock>(&blocks_.try_emplace(index, ToolUseBlock{}).first->second);
    if (!block) return;
    // The id is fixed once it has been announced, because ToolUseStart has already given it to the
    // receiver of the events.
    if (id && !block->announced && block->id.empty()) block->id = *id;
    if (name && block->name.empty()) block->name = *name;
    if (!fragment.empty()) {
        if (overflows(answer_bytes_ += fragment.size(), max_stream_answer_bytes, "的总长", events)) return;
        block->arguments += fragment;
        // Before the announcement fragments are only gathered; announce then sends them together
        // as one delta.
        if (block->announced) events.push_back(ToolInputDelta{string(fragment), index});
    }
    // A name alone is not enough, since the id may come in the next piece; arguments without an id
    // show that the call is under way. Tested after the fragment is stored, so announce sends that
    // fragment and it does not go out twice.
    if (!block->announced && !block->name.empty() && (!block->id.empty() || !block->arguments.empty()))
        announce(index, *block, events);
}

void StreamParser::announce(uint64_t index, ToolUseBlock& block, Events& events) {
    // A server may send no id, so one is made up: parser 3 and block 1 give "call_3_1". It is
    // stored in the block, so events and assembled content agree.
    if (block.id.empty()) block.id = fmt::format("call_{}_{}", id_, index);
    block.announced = true;
    events.push_back(ToolUseStart{block.id, block.name, index});
    if (!block.arguments.empty()) events.push_back(ToolInputDelta{block.arguments, index});
}

std::optional<uint64_t> StreamParser::block_with_tool_id(string_view id) const {
    for (const auto& [index, block] : blocks_)
        if (const auto* tool = std::get_if<ToolUseBlock>(&block); tool && tool->id == id) return index;
    return std::nullopt;
}

// Looks at tool blocks only. With none the answer is 1, which leaves 0 to the text; with tools at
// 1 and 3 it is 4.
uint64_t StreamParser::next_tool_index() const {
    uint64_t highest = 0;
    for (const auto& [index, block] : blocks_)
        if (std::holds_alternative<ToolUseBlock>(block)) highest = std::max(highest, index);
    return highest + 1;
}

void StreamParser::read_usage(const Json& usage, Events& events) {
    // Kept for comparison, so a report that repeats the known input and output counts raises no
    // event. Cache counts are stored but do not cause one by themselves.
    const auto before = usage_;
    // A new count replaces the old one and a missing one leaves it alone, so input from
    // message_start and output from message_delta end up side by side.
    if (const auto input = token_count(usage, {"prompt_tokens", "input_tokens"})) usage_.input = *input;
    if (const auto output = token_count(usage, {"completion_tokens", "output_tokens"})) usage_.output = *output;
    if (protocol_ == ProviderKind::Anthropic) {
        if (const auto count = token_count(usage, {"cache_creation_input_tokens"})) usage_.cache_creation = *count;
        if (const auto count = token_count(usage, {"cache_read_input_tokens"})) usage_.cache_read = *count;
    }
    if (usage_.input != before.input || usage_.output != before.output)
        events.push_back(UsageUpdate{usage_.input, usage_.output});
}

AssembledResponse StreamParser::finish(Events& events) && {
    // No more bytes will come, so a closing "\r" now ends its line instead of waiting for a "\n".
    take_lines(true, events);
    // The last line may have no break. The exchange hands it over as a separate string that lives
    // until the call returns, so the view stays valid even if pending_ is reset.
    if (!pending_.empty()) handle_line(std::exchange(pending_, {}), events);
    // Delivers a last event that no empty line followed.
    dispatch(events);

    // An error decides the outcome before anything else, even if a stop reason was already read.
    if (error_) return assemble({StreamOutcome::Kind::Failed, *error_});
    // Not one "data" or "event" line came but there was text, for example a plain JSON error or a
    // web page; the caller gets that body back.
    if (!sse_seen_ && !is_blank(raw_text_) && blocks_.empty())
        return assemble({StreamOutcome::Kind::NotEventStream, string(trim(raw_text_))});
    // Either an end marker or a stop reason is enough to count as complete. Without both, the
    // connection ended in the middle of the answer.
    if (!finished_ && !stop_reason_) return assemble({StreamOutcome::Kind::Truncated, {}});

    bool any_tool = false;
    for (auto& [index, block] : blocks_) {
        auto* tool = std::get_if<ToolUseBlock>(&block);
        if (!tool) continue;
        any_tool = true;
        // Calls still waiting for a name, an id or arguments are announced now, so each tool block
        // in the completed content has had its ToolUseStart. This must come before Stop.
        if (!tool->announced) announce(index, *tool, events);
    }
    // The stream ended properly without giving a reason, so it is derived from whether any tool
    // was called.
    if (!stop_reason_) stop_reason_ = any_tool ? "tool_use" : "end_turn";
    events.push_back(Stop{*stop_reason_});
    return assemble({StreamOutcome::Kind::Complete, {}});
}

// Takes what has been read so far. An unfinished line or event is not processed, and no further
// events are produced.
AssembledResponse StreamParser::partial() && {
    return assemble({StreamOutcome::Kind::Cancelled, {}});
}

AssembledResponse StreamParser::assemble(StreamOutcome outcome) {
    const bool complete = outcome.kind == StreamOutcome::Kind::Complete;
    Json content = Json::array();
    for (const auto& [index, block] : blocks_) {
        if (const auto* text = std::get_if<TextBlock>(&block)) {
            if (!text->text.empty()) content.push_back({{"type", "text"}, {"text", text->text}});
            continue;
        }
        // An answer that did not complete keeps its text only, because a tool call may hold just
        // half of its arguments.
        if (!complete) continue;
        if (const auto* tool = std::get_if<ToolUseBlock>(&block)) {
            // Blank arguments and ones that do not parse both become an empty object, so "input"
            // is present either way.
            auto input =
                is_blank(tool->arguments) ? Json::object() : parse_json(tool->arguments).value_or(Json::object());
            content.push_back(
                {{"type", "tool_use"}, {"id", tool->id}, {"name", tool->name}, {"input", std::move(input)}});
        } else if (const auto* thinking = std::get_if<ThinkingBlock>(&block)) {
            // Thinking without a signature is left out of the content; its text is still in
            // `reasoning`.
            if (!thinking->signature.empty())
                content.push_back(
                    {{"type", "thinking"}, {"thinking", thinking->thinking}, {"signature", thinking->signature}});
        } else if (const auto* redacted = std::get_if<RedactedThinkingBlock>(&block)) {
            content.push_back({{"type", "redacted_thinking"}, {"data", redacted->data}});
        }
    }
    // Reasoning and model are moved out, so the parser is not to be used again. The stop reason is
    // given only for a complete answer, while usage and the count of invalid payloads are reported
    // for any outcome.
    return {.id = id_,
            .content = std::move(content),
            .reasoning = std::move(reasoning_),
            .model = std::move(model_),
            .stop_reason = complete ? stop_reason_ : std::nullopt,
            .usage = usage_,
            .outcome = std::move(outcome),
            .invalid_payloads = invalid_payloads_};
}

}  // namespace tavik::llm
