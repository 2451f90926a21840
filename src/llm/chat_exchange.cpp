#include "llm/chat_exchange.h"

#include "base/log.h"
#include "base/text.h"
#include "llm/context_budget.h"
#include "llm/protocol.h"
#include "llm/request_bodies.h"
#include "vault/redaction.h"

namespace tavik::llm {
namespace {

using std::string;

constexpr Logger logger{"tavik_lib::services::vault::llm"};
constexpr int max_overflow_resends = 3;
constexpr size_t error_quote_chars = 300;
constexpr size_t head_quote_chars = 200;
constexpr size_t max_error_body_bytes = 4 << 20;
constexpr std::string_view cancelled_reason = "cancelled";

std::string_view label_of(ProviderKind kind) {
    return kind == ProviderKind::Anthropic ? "Anthropic" : "OpenAI 兼容";
}

/// The URL as messages show it: without its query or fragment.
string shown_url(std::string_view url) {
    return string(url.substr(0, url.find_first_of("?#")));
}

Failure not_api_response(std::string_view label, std::string_view url) {
    return fail(
        {ErrorKind::NotApiResponse,
         fmt::format("{} 端点返回的是网页，不是 API 响应（请求地址 {}）。通常是接口地址的路径不对，例如少了版本段 /v1",
                     label, shown_url(url))});
}

Failure status_error(int status, const string& text, string message) {
    return fail({is_context_overflow(status, text) ? ErrorKind::ContextOverflow : ErrorKind::Http, std::move(message)});
}

/// The members of a request's profile that make it a distinct endpoint for the rejection memory.
string thinking_off_key(const ApiProfileInfo& profile, const Json& body) {
    return fmt::format("{}|{}|{}", profile.provider, profile.base_url.value_or(""),
                       as_string(member(body, "model")).value_or(""));
}

bool same_origin(const net::Url& from, const net::Url& to) {
    // The key travels in a header: never to another host, whatever the server says.
    return from.origin() == to.origin();
}

/// Every text of an answer as it may be shown: a provider may echo the key anywhere in what it writes.
Json masked_texts(Json value, const Quoter& secrets) {
    if (value.is_string()) return secrets.mask(value.get_ref<const string&>());
    if (value.is_array() || value.is_object())
        for (auto& item : value) item = masked_texts(std::move(item), secrets);
    return value;
}

/// What one sent request brought back.
struct Reading {
    StreamParser parser;
    const StreamSink* sink;
    const vault::RedactionBag& secrets;
    bool streaming = false;
    std::optional<string> error = std::nullopt;
    /// One for each block's text and each call's input, by kind and block index.
    std::map<std::pair<int, uint64_t>, StreamMask> masks = {};

    /// The deltas of one piece of the body go out as it arrives, those of one block that follow each other in it as
    /// one: a burst then costs the pages a few events instead of one for each of thousands of tokens.
    void take(std::vector<ParserEvent>& events) {
        join_adjacent_deltas(events);
        for (auto& event : events) {
            if (error) break;
            if (const auto* failure = std::get_if<StreamError>(&event)) {
                error = failure->message;
            } else if (const auto* text = std::get_if<TextDelta>(&event)) {
                show(TextDelta{mask(0, text->index).add(text->text), text->index});
            } else if (const auto* input = std::get_if<ToolInputDelta>(&event)) {
                show(ToolInputDelta{mask(1, input->index).add(input->partial_json), input->index});
            } else if (const auto* start = std::get_if<ToolUseStart>(&event)) {
                show(ToolUseStart{secrets.mask(start->id), secrets.mask(start->name), start->index});
            }
        }
        events.clear();
    }

    /// What the masks still hold, at the end of the stream.
    void flush() {
        for (auto& [key, held] : masks) {
            auto rest = held.flush();
            if (key.first == 0)
                show(TextDelta{std::move(rest), key.second});
            else
                show(ToolInputDelta{std::move(rest), key.second});
        }
    }

private:
    StreamMask& mask(int kind, uint64_t index) {
        const auto key = std::pair(kind, index);
        if (const auto found = masks.find(key); found != masks.end()) return found->second;
        return masks.emplace(key, StreamMask(secrets.mask_forms())).first->second;
    }

    void show(const ParserEvent& event) const {
        if (!sink->delta) return;
        const auto* text = std::get_if<TextDelta>(&event);
        const auto* input = std::get_if<ToolInputDelta>(&event);
        if ((text && text->text.empty()) || (input && input->partial_json.empty())) return;
        sink->delta(event);
    }
};

ChatResponse cancelled_answer(AssembledResponse partial, const string& sent_model, const Quoter& secrets) {
    return {.content = masked_texts(std::move(partial.content), secrets),
            .stop_reason = string(cancelled_reason),
            .model = partial.model.value_or(sent_model),
            .input_tokens = partial.usage.input,
            .output_tokens = partial.usage.output};
}

}  // namespace

CancelRegistry::Registration::~Registration() {
    registry_->leave(*this);
}

std::unique_ptr<CancelRegistry::Registration> CancelRegistry::enter(const std::optional<string>& id) const {
    std::lock_guard lock(mutex_);
    auto registration = std::make_unique<Registration>(this, id, ++counter_);
    if (id) entries_.insert_or_assign(*id, std::pair{registration->number_, registration->source_});
    return registration;
}

void CancelRegistry::leave(const Registration& registration) const {
    if (!registration.id_) return;
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(*registration.id_);
    if (found != entries_.end() && found->second.first == registration.number_) entries_.erase(found);
}

bool CancelRegistry::cancel(const string& id) const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(id);
    if (found == entries_.end()) return false;
    found->second.second.request_stop();
    return true;
}

bool CancelRegistry::contains(const string& id) const {
    std::lock_guard lock(mutex_);
    return entries_.contains(id);
}

namespace {

/// Tells the watcher of a stream that had begun how it failed.
template <class Exchange>
Failure in_stream(const Exchange& exchange, Failure failure) {
    if (exchange.sink->failed) exchange.sink->failed(failure.value());
    return failure;
}

}  // namespace

struct ChatExchange::Exchange {
    ApiProfileInfo profile;
    ProviderKind kind;
    Secret key;
    std::optional<string> request_id;
    /// None for an answer in one piece.
    const StreamSink* sink;
    Duration whole_timeout;
    /// A model writes about what it was sent, and may echo the key in base64 anywhere in its answer.
    vault::RedactionBag secrets{vault::RedactionBag::Echoes::Masked};
};

/// One request as it goes out; a refusal may take members out of its body.
struct ChatExchange::Prepared {
    string url;
    string label;
    Json body;
    string model;
    string thinking_key;
    Json thinking_off = Json::object();
    bool sends_stream_options = false;
    bool thinking_removed = false;
    net::Headers headers;
};

bool ChatExchange::remembered(const std::set<string>& memory, const string& key) const {
    std::lock_guard lock(memory_mutex_);
    return memory.contains(key);
}

void ChatExchange::remember(std::set<string>& memory, string key) const {
    std::lock_guard lock(memory_mutex_);
    memory.insert(std::move(key));
}

Result<ChatResponse> ChatExchange::stream_chat(const ChatRequest& request, const std::optional<string>& request_id,
                                               std::stop_token stop, const StreamSink& sink) const {
    return run(request, request_id, stop, &sink);
}

Result<ChatResponse> ChatExchange::chat(const ChatRequest& request, const std::optional<string>& request_id,
                                        std::stop_token stop) const {
    const auto started = std::chrono::steady_clock::now();
    auto answer = run(request, request_id, stop, nullptr);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    if (answer)
        logger.info("[llm_chat] 完成 ← {}ms · stop={} · in={} out={} tokens", elapsed,
                    answer->stop_reason ? fmt::format("Some(\"{}\")", *answer->stop_reason) : "None",
                    answer->input_tokens, answer->output_tokens);
    else
        logger.warn("[llm_chat] 失败 ← {}ms · {}", elapsed, answer.error().message());
    return answer;
}

Result<ChatResponse> ChatExchange::test_call(const ApiProfileInfo& profile, const Secret& key, std::string_view prompt,
                                             std::stop_token stop) const {
    const auto kind = TRY(parse_provider_kind(profile.provider));
    Exchange exchange{profile, kind, key, std::nullopt, nullptr, timeouts_.test};
    exchange.secrets.add(key.expose());
    // Nothing of the profile's own: no thinking switch, no trimming, a short answer.
    const ChatRequest request{.messages = {{"user", string(prompt)}}, .max_tokens = 256};
    return attempt_whole(exchange, request, stop);
}

Result<ChatResponse> ChatExchange::run(const ChatRequest& request, const std::optional<string>& request_id,
                                       std::stop_token stop, const StreamSink* sink) const {
    // A plain request is registered before its profile loads, so that a cancel then already counts.
    std::unique_ptr<CancelRegistry::Registration> registration;
    if (!sink) registration = registry_.enter(request_id);
    auto profile = TRY(request.profile_id ? profiles_.load(*request.profile_id) : profiles_.load_active());
    auto key = TRY(profiles_.api_key(profile));
    if (sink) registration = registry_.enter(request_id);
    // The caller's stop (a page that closed, the program's exit) ends the exchange as a cancel does.
    std::stop_source stopping;
    const std::stop_callback from_caller(stop, [&] { stopping.request_stop(); });
    const std::stop_callback from_registry(registration->token(), [&] { stopping.request_stop(); });

    const auto kind = TRY(parse_provider_kind(profile.info.provider));
    Exchange exchange{std::move(profile.info), kind, std::move(key), request_id, sink, timeouts_.whole};
    exchange.secrets.add(exchange.key.expose());

    auto sent = trim_history_to_context(presets_, exchange.profile, request).request;
    const auto tag = sink ? "[llm]" : "[llm_chat]";
    if (!sink) {
        const auto default_base = (kind == ProviderKind::Anthropic ? services_.llm_anthropic : services_.llm_openai);
        logger.info("[llm_chat] 发起请求 → provider={} model={} base_url={} messages={} tools={} (120s 超时)",
                    exchange.profile.provider, exchange.profile.model,
                    shown_url(exchange.profile.base_url.value_or(default_base + "/v1")), sent.messages.size(),
                    sent.tools ? sent.tools->size() : 0);
    }
    for (int resends = 0;; ++resends) {
        auto answer =
            sink ? attempt(exchange, sent, stopping.get_token()) : attempt_whole(exchange, sent, stopping.get_token());
        if (answer) {
            answer->trimmed_messages = request.messages.size() - sent.messages.size();
            return answer;
        }
        if (answer.error().kind != ErrorKind::ContextOverflow || resends == max_overflow_resends) return answer;
        const auto dropped = shrink_history_for_retry(sent.messages);
        if (dropped == 0) return answer;
        logger.info("{} 上下文超长，裁掉最旧的 {} 条后重试（第 {} 次）", tag, dropped, resends + 1);
    }
}

ChatExchange::Prepared ChatExchange::prepare(const Exchange& exchange, const ChatRequest& sent) const {
    const auto& info = exchange.profile;
    const bool anthropic = exchange.kind == ProviderKind::Anthropic;
    const bool streaming = exchange.sink != nullptr;
    const auto default_base = (anthropic ? services_.llm_anthropic : services_.llm_openai) + "/v1";
    Prepared prepared{.url = endpoint_url(info.base_url.value_or(default_base), endpoint_path(exchange.kind)),
                      .label = string(label_of(exchange.kind))};
    auto& body = prepared.body;
    body = anthropic ? anthropic_request_body(presets_, info, sent) : openai_request_body(presets_, info, sent);
    if (!streaming) body.erase("stream");
    prepared.model = as_string(member(body, "model")).value_or("");
    prepared.thinking_key = thinking_off_key(info, body);
    if (sent.disable_thinking && !remembered(thinking_off_rejected_, prepared.thinking_key))
        prepared.thinking_off = thinking_off_fields(presets_, info, exchange.kind);
    merge_members(body, prepared.thinking_off);
    if (!anthropic && streaming) {
        body["stream"] = true;
        if (!remembered(stream_options_rejected_, prepared.url)) {
            body["stream_options"] = {{"include_usage", true}};
            prepared.sends_stream_options = true;
        }
    }
    auto& headers = prepared.headers;
    if (anthropic) {
        headers = {{"x-api-key", exchange.key.expose()}, {"anthropic-version", "2023-06-01"}};
    } else {
        headers = {{"Authorization", "Bearer " + exchange.key.expose()}};
    }
    headers.emplace_back("content-type", "application/json");
    if (streaming) headers.emplace_back("accept", "text/event-stream");
    return prepared;
}

bool ChatExchange::drop_refused_members(const Exchange& exchange, Prepared& prepared,
                                        const net::HttpResponse& response) const {
    const auto& text = response.body;
    if (prepared.sends_stream_options && rejects_stream_options(response.status, text)) {
        remember(stream_options_rejected_, prepared.url);
        prepared.body.erase("stream_options");
        prepared.sends_stream_options = false;
        return true;
    }
    if (!prepared.thinking_removed && (response.status == 400 || response.status == 422) &&
        !is_context_overflow(response.status, text) && carries_members(prepared.body, prepared.thinking_off)) {
        remove_members(prepared.body, prepared.thinking_off);
        prepared.thinking_removed = true;
        logger.warn("[llm] 服务商拒收关思考的字段（HTTP {}，{} {}），去掉后重发：{}", response.status,
                    exchange.profile.provider, exchange.profile.model, exchange.secrets.quote(text, head_quote_chars));
        return true;
    }
    return false;
}

namespace {

/// "{label} API {status} {model}: {message}", the message from the error body when it names one.
template <class Exchange>
Failure error_from_response(const Exchange& exchange, std::string_view label, const net::HttpResponse& response) {
    const auto parsed = parse_json(response.body);
    const auto message = parsed ? as_string(member(member(*parsed, "error"), "message")) : std::nullopt;
    return status_error(response.status, response.body,
                        fmt::format("{} API {} {}: {}", label, response.status, exchange.profile.model,
                                    message ? exchange.secrets.mask(*message)
                                            : exchange.secrets.quote(response.body, error_quote_chars)));
}

/// A count the provider reported; 0 when it reported none.
uint32_t usage_count(const Json& usage, std::string_view key) {
    return static_cast<uint32_t>(std::min<uint64_t>(uint_at(usage, key).value_or(0), UINT32_MAX));
}

ChatResponse anthropic_answer(const Json& reply, const string& sent_model) {
    const auto& usage = member(reply, "usage");
    return {.content = has_member(reply, "content") ? reply["content"] : Json::array(),
            .stop_reason = as_string(member(reply, "stop_reason")),
            .model = as_string(member(reply, "model")).value_or(sent_model),
            .input_tokens = usage_count(usage, "input_tokens"),
            .output_tokens = usage_count(usage, "output_tokens")};
}

ChatResponse openai_answer(const Json& reply, const string& sent_model) {
    const auto& choices = member(reply, "choices");
    static const Json none;
    const Json& choice = choices.is_array() && !choices.empty() ? choices[0] : none;
    const auto& message = member(choice, "message");
    Json content = Json::array();
    if (const auto text = as_string(member(message, "content")); text && !text->empty())
        content.push_back({{"type", "text"}, {"text", *text}});
    if (const auto& calls = member(message, "tool_calls"); calls.is_array()) {
        for (const auto& call : calls) {
            const auto& function = member(call, "function");
            auto input = parse_json(as_string(member(function, "arguments")).value_or("{}"));
            content.push_back({{"type", "tool_use"},
                               {"id", as_string(member(call, "id")).value_or("")},
                               {"name", as_string(member(function, "name")).value_or("")},
                               {"input", input ? std::move(*input) : Json::object()}});
        }
    }
    const auto& usage = member(reply, "usage");
    return {.content = std::move(content),
            .stop_reason = stop_reason_from_openai(as_string(member(choice, "finish_reason")).value_or("end_turn")),
            .model = as_string(member(reply, "model")).value_or(sent_model),
            .input_tokens = usage_count(usage, "prompt_tokens"),
            .output_tokens = usage_count(usage, "completion_tokens")};
}

}  // namespace

Result<ChatResponse> ChatExchange::attempt_whole(const Exchange& exchange, const ChatRequest& sent,
                                                 std::stop_token stop) const {
    auto prepared = prepare(exchange, sent);
    for (;;) {
        auto response = http_.send({.method = "POST",
                                    .url = prepared.url,
                                    .headers = prepared.headers,
                                    .body = dump_json(prepared.body),
                                    .timeout = exchange.whole_timeout,
                                    .connect_timeout = timeouts_.connect,
                                    .stop = stop,
                                    .redirects = same_origin,
                                    .max_body_bytes = max_error_body_bytes});
        if (!response) {
            if (response.error().kind == net::HttpError::Kind::Stopped || stop.stop_requested())
                return custom_error("已停止生成");
            if (response.error().kind == net::HttpError::Kind::Body)
                return http_error("读响应: {}", response.error().text);
            return http_error("调 {} API 失败: {}", prepared.label, response.error().text);
        }
        if (!response->ok()) {
            if (drop_refused_members(exchange, prepared, *response)) continue;
            return error_from_response(exchange, prepared.label, *response);
        }
        if (prepared.thinking_removed) remember(thinking_off_rejected_, prepared.thinking_key);
        if (looks_like_html(response->body)) return not_api_response(prepared.label, prepared.url);
        const auto reply = parse_json(response->body);
        if (!reply) return fail(reply.error());
        auto answer = exchange.kind == ProviderKind::Anthropic ? anthropic_answer(*reply, prepared.model)
                                                               : openai_answer(*reply, prepared.model);
        answer.content = masked_texts(std::move(answer.content), exchange.secrets);
        return answer;
    }
}

Result<ChatResponse> ChatExchange::attempt(const Exchange& exchange, const ChatRequest& sent,
                                           std::stop_token stop) const {
    const bool anthropic = exchange.kind == ProviderKind::Anthropic;
    auto prepared = prepare(exchange, sent);
    const auto& label = prepared.label;
    const auto& url = prepared.url;
    const auto& model = prepared.model;
    const auto& sink = *exchange.sink;
    for (;;) {
        Reading reading{StreamParser(exchange.kind), &sink, exchange.secrets};
        if (exchange.request_id) reading.parser.set_id(*exchange.request_id);
        const auto body_sink = [&](const net::HttpResponse& head) -> Result<net::BodyWriter> {
            const bool html = contains(ascii_lower(trim(head.header("content-type").value_or(""))), "text/html");
            if (!head.ok() || (html && !anthropic)) return net::BodyWriter();
            reading.streaming = true;
            if (sink.started) sink.started(model);
            return [&](std::string_view bytes) -> Status {
                // A cancel ends the read at the next piece, whatever the piece holds.
                if (stop.stop_requested()) return custom_error("已停止生成");
                std::vector<ParserEvent> events;
                reading.parser.feed(bytes, events);
                reading.take(events);
                // A provider's error ends the stream: what follows it is not read.
                if (reading.error) return custom_error("{}", *reading.error);
                return {};
            };
        };
        auto response = http_.send({.method = "POST",
                                    .url = url,
                                    .headers = prepared.headers,
                                    .body = dump_json(prepared.body),
                                    .timeout = std::nullopt,
                                    .connect_timeout = timeouts_.connect,
                                    .idle_timeout = timeouts_.read,
                                    .stop = stop,
                                    .redirects = same_origin,
                                    .max_body_bytes = max_error_body_bytes,
                                    .sink = body_sink});

        if (!response) {
            const auto& error = response.error();
            if (error.kind == net::HttpError::Kind::Stopped || stop.stop_requested()) {
                reading.flush();
                return cancelled_answer(std::move(reading.parser).partial(), model, exchange.secrets);
            }
            if (reading.error)
                return in_stream(exchange, http_error("{} 流式错误: {}", label, exchange.secrets.mask(*reading.error)));
            if (reading.streaming) return http_error("SSE chunk 失败: {}", error.text);
            return http_error("调 {} 失败: {}", anthropic ? "Anthropic SSE" : "OpenAI 兼容 API", error.text);
        }
        const auto& text = response->body;
        if (!response->ok()) {
            if (drop_refused_members(exchange, prepared, *response)) continue;
            if (anthropic)
                return status_error(response->status, text,
                                    fmt::format("Anthropic SSE {} {}: {}", response->status, model,
                                                exchange.secrets.quote(text, error_quote_chars)));
            return error_from_response(exchange, label, *response);
        }
        if (prepared.thinking_removed) remember(thinking_off_rejected_, prepared.thinking_key);
        if (!reading.streaming) return not_api_response(label, url);

        std::vector<ParserEvent> events;
        auto assembled = std::move(reading.parser).finish(events);
        reading.take(events);
        reading.flush();
        if (reading.error)
            return in_stream(exchange, http_error("{} 流式错误: {}", label, exchange.secrets.mask(*reading.error)));
        switch (assembled.outcome.kind) {
            case StreamOutcome::Kind::Complete:
                break;
            case StreamOutcome::Kind::NotEventStream:
                if (looks_like_html(assembled.outcome.detail)) return in_stream(exchange, not_api_response(label, url));
                return in_stream(exchange,
                                 http_error("{} 端点没有返回事件流（请求地址 {}），响应开头：{}", label, shown_url(url),
                                            exchange.secrets.quote(assembled.outcome.detail, head_quote_chars)));
            default:
                // A short answer passed off as whole would mislead whoever acts on it.
                return in_stream(exchange, http_error("{} 流在收尾标记前断开（跳过 {} 个解析失败的帧）", label,
                                                      assembled.invalid_payloads));
        }
        return ChatResponse{.content = masked_texts(std::move(assembled.content), exchange.secrets),
                            .stop_reason = assembled.stop_reason,
                            .model = assembled.model.value_or(model),
                            .input_tokens = assembled.usage.input,
                            .output_tokens = assembled.usage.output};
    }
}

}  // namespace tavik::llm
