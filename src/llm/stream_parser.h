#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "llm/presets.h"

// Turns the bytes of one streamed model answer, fed as they arrive, into protocol-neutral events and, at the end, one
// assembled assistant turn. Pure: no input or output, no lock.
namespace tavik::llm {

/// The reason a turn stopped, by its wire name: "end_turn", "tool_use", "max_tokens", "stop_sequence", "refusal",
/// "pause_turn", or whatever other text the provider sent.
using StopReason = std::string;
StopReason stop_reason_from_openai(std::string_view finish_reason);

struct Usage {
    uint32_t input = 0;
    uint32_t output = 0;
    uint32_t cache_creation = 0;
    uint32_t cache_read = 0;

    bool operator==(const Usage&) const = default;
};

struct TextDelta {
    std::string text;
    uint64_t index = 0;
    bool operator==(const TextDelta&) const = default;
};
struct ReasoningDelta {
    std::string text;
    bool operator==(const ReasoningDelta&) const = default;
};
struct ToolUseStart {
    std::string id;
    std::string name;
    uint64_t index = 0;
    bool operator==(const ToolUseStart&) const = default;
};
struct ToolInputDelta {
    std::string partial_json;
    uint64_t index = 0;
    bool operator==(const ToolInputDelta&) const = default;
};
struct UsageUpdate {
    uint32_t input = 0;
    uint32_t output = 0;
    bool operator==(const UsageUpdate&) const = default;
};
struct Stop {
    StopReason reason;
    bool operator==(const Stop&) const = default;
};
struct StreamError {
    std::string message;
    bool operator==(const StreamError&) const = default;
};
using ParserEvent =
    std::variant<TextDelta, ReasoningDelta, ToolUseStart, ToolInputDelta, UsageUpdate, Stop, StreamError>;

struct StreamOutcome {
    enum class Kind { Complete, Truncated, Cancelled, Failed, NotEventStream };
    Kind kind = Kind::Complete;
    /// The provider's message for `Failed`, the raw body for `NotEventStream`.
    std::string detail;

    bool operator==(const StreamOutcome&) const = default;
};
/// Joins each run of text deltas of one block, and each run of input deltas of one tool call, that follow each other
/// directly into one delta, so that whoever appends them gets the same text. Nothing else is moved or changed.
void join_adjacent_deltas(std::vector<ParserEvent>& events);

/// As messages write it: `Failed { message: "…" }`, `NotEventStream { body: "…" }`, or the bare name.
std::string describe(const StreamOutcome& outcome);

struct AssembledResponse {
    std::string id;
    Json content = Json::array();
    std::string reasoning;
    std::optional<std::string> model;
    std::optional<StopReason> stop_reason;
    Usage usage;
    StreamOutcome outcome;
    uint64_t invalid_payloads = 0;
};

/// What one streamed answer may hold. Past any of them the stream fails, as a provider's error would end it.
inline constexpr size_t max_stream_line_bytes = 4 << 20;
/// The data lines of one event together.
inline constexpr size_t max_stream_event_bytes = 8 << 20;
/// Text, reasoning and tool input of the whole answer together.
inline constexpr size_t max_stream_answer_bytes = 16 << 20;

class StreamParser {
public:
    explicit StreamParser(ProviderKind protocol);

    /// Replaces the id that invented tool-call ids carry.
    void set_id(std::string id) { id_ = std::move(id); }
    const std::string& id() const { return id_; }
    /// Keeps thinking blocks, which are otherwise not stored.
    void keep_thinking(bool keep) { keep_thinking_ = keep; }

    /// Appends the events of the complete lines in `bytes`; only the unfinished tail is kept.
    void feed(std::string_view bytes, std::vector<ParserEvent>& events);
    /// At the end of the body.
    AssembledResponse finish(std::vector<ParserEvent>& events) &&;
    /// When the reader stopped early: no further line is read, no event emitted.
    AssembledResponse partial() &&;

    struct TextBlock {
        std::string text;
    };
    struct ToolUseBlock {
        std::string id;
        std::string name;
        std::string arguments;
        bool announced = false;
    };
    struct ThinkingBlock {
        std::string thinking;
        std::string signature;
    };
    struct RedactedThinkingBlock {
        std::string data;
    };
    using Block = std::variant<TextBlock, ToolUseBlock, ThinkingBlock, RedactedThinkingBlock>;

private:
    struct Payload;

    void take_lines(bool at_end, std::vector<ParserEvent>& events);
    /// Ends the stream with an error of our own when `held` is past `limit`.
    bool overflows(size_t held, size_t limit, std::string_view what, std::vector<ParserEvent>& events);
    void handle_line(std::string_view bytes, std::vector<ParserEvent>& events);
    void dispatch(std::vector<ParserEvent>& events);
    void handle(const Payload& payload, const std::optional<std::string>& event_name, std::vector<ParserEvent>& events);
    bool handle_error(const Json& payload, const std::optional<std::string>& event_name,
                      std::vector<ParserEvent>& events);
    void handle_openai(const Json& payload, std::vector<ParserEvent>& events);
    void handle_openai_tool_call(const Json& call, size_t position, std::vector<ParserEvent>& events);
    void handle_anthropic(const Json& payload, const std::optional<std::string>& event_name,
                          std::vector<ParserEvent>& events);
    void start_anthropic_block(uint64_t index, const Json& block, std::vector<ParserEvent>& events);
    void apply_anthropic_delta(uint64_t index, const Json& delta, std::vector<ParserEvent>& events);
    void append_text(uint64_t index, const std::string& text, std::vector<ParserEvent>& events);
    void append_reasoning(const std::string& text, std::vector<ParserEvent>& events);
    ThinkingBlock* thinking_block(uint64_t index);
    void tool_call(uint64_t index, const std::optional<std::string>& id, const std::optional<std::string>& name,
                   std::string_view fragment, std::vector<ParserEvent>& events);
    void announce(uint64_t index, ToolUseBlock& block, std::vector<ParserEvent>& events);
    std::optional<uint64_t> block_with_tool_id(std::string_view id) const;
    uint64_t next_tool_index() const;
    void read_usage(const Json& usage, std::vector<ParserEvent>& events);
    AssembledResponse assemble(StreamOutcome outcome);

    std::string id_;
    ProviderKind protocol_;
    std::string pending_;
    /// Where the search for the next line break resumes, so that each byte is looked at once.
    size_t scanned_ = 0;
    /// Set when a limit was passed: nothing more is read.
    bool overflowed_ = false;
    bool first_line_ = true;
    std::optional<std::string> event_name_;
    std::vector<std::string> data_lines_;
    size_t event_bytes_ = 0;
    size_t answer_bytes_ = 0;
    bool sse_seen_ = false;
    std::string raw_text_;
    std::map<uint64_t, Block> blocks_;
    std::string reasoning_;
    std::optional<std::string> model_;
    std::optional<StopReason> stop_reason_;
    Usage usage_;
    std::optional<std::string> error_;
    bool finished_ = false;
    uint64_t invalid_payloads_ = 0;
    bool keep_thinking_ = false;
};

}  // namespace tavik::llm
