#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>

#include "llm/chat.h"
#include "llm/presets.h"
#include "llm/profiles.h"
#include "llm/stream_parser.h"
#include "net/http_client.h"
#include "net/service_addresses.h"

namespace tavik::llm {

struct ChatTimeouts {
    Duration connect = std::chrono::seconds(10);
    /// The wait for any next piece of the answer: a stream may last as long as data keeps coming.
    Duration read = std::chrono::seconds(120);
    /// The whole of an answer that is not streamed.
    Duration whole = std::chrono::seconds(120);
    /// The whole of a connection test.
    Duration test = std::chrono::seconds(30);
};

/// Running exchanges by request id, so that a page can stop one.
class CancelRegistry {
public:
    class Registration {
    public:
        Registration(const CancelRegistry* registry, std::optional<std::string> id, uint64_t number)
            : registry_(registry), id_(std::move(id)), number_(number) {}
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration();

        std::stop_token token() const { return source_.get_token(); }

    private:
        friend class CancelRegistry;
        const CancelRegistry* registry_;
        std::optional<std::string> id_;
        uint64_t number_;
        std::stop_source source_;
    };

    /// Replaces an exchange registered under the same id, which can then no longer be stopped. Without an id, nothing
    /// is registered. `stop` stops the exchange too.
    std::unique_ptr<Registration> enter(const std::optional<std::string>& id) const;
    /// False when no exchange runs under the id.
    bool cancel(const std::string& id) const;
    bool contains(const std::string& id) const;

private:
    void leave(const Registration& registration) const;

    mutable std::mutex mutex_;
    mutable std::map<std::string, std::pair<uint64_t, std::stop_source>> entries_;
    mutable uint64_t counter_ = 0;
};

/// Who watches a stream as it arrives. Any member may be left empty.
struct StreamSink {
    /// The endpoint accepted the request, which asked for this model, and its stream begins.
    std::function<void(const std::string& model)> started;
    /// Text, tool-use starts and tool input, each at once.
    std::function<void(const ParserEvent& delta)> delta;
    /// The stream that had begun ends in this error. A body that breaks off is reported only by the result.
    std::function<void(const AppError& error)> failed;
};

/// Carries chat requests to model endpoints. Endpoints that reject optional members are remembered for the run.
class ChatExchange {
public:
    ChatExchange(const net::HttpClient& http, const ProfileStore& profiles, const PresetTable& presets,
                 const net::ServiceAddresses& services, ChatTimeouts timeouts = {})
        : http_(http), profiles_(profiles), presets_(presets), services_(services), timeouts_(timeouts) {}

    /// The one streaming exchange, with the named or the active profile. A cancelled one answers with stop reason
    /// "cancelled" and what had come.
    Result<ChatResponse> stream_chat(const ChatRequest& request, const std::optional<std::string>& request_id,
                                     std::stop_token stop = {}, const StreamSink& sink = {}) const;

    /// The same exchange answered in one piece, for the chat's plain request. A cancel is the error "已停止生成".
    Result<ChatResponse> chat(const ChatRequest& request, const std::optional<std::string>& request_id,
                              std::stop_token stop = {}) const;

    /// One short request with a profile that need not be saved, as a connection test sends it.
    Result<ChatResponse> test_call(const ApiProfileInfo& profile, const Secret& key, std::string_view prompt,
                                   std::stop_token stop = {}) const;

    const CancelRegistry& registry() const { return registry_; }

private:
    struct Exchange;
    struct Prepared;

    Result<ChatResponse> run(const ChatRequest& request, const std::optional<std::string>& request_id,
                             std::stop_token stop, const StreamSink* sink) const;
    Prepared prepare(const Exchange& exchange, const ChatRequest& sent) const;
    Result<ChatResponse> attempt(const Exchange& exchange, const ChatRequest& sent, std::stop_token stop) const;
    Result<ChatResponse> attempt_whole(const Exchange& exchange, const ChatRequest& sent, std::stop_token stop) const;
    /// After a refusal: whether the request changed, so that it is sent again.
    bool drop_refused_members(const Exchange& exchange, Prepared& prepared, const net::HttpResponse& response) const;
    bool remembered(const std::set<std::string>& memory, const std::string& key) const;
    void remember(std::set<std::string>& memory, std::string key) const;

    const net::HttpClient& http_;
    const ProfileStore& profiles_;
    const PresetTable& presets_;
    const net::ServiceAddresses& services_;
    const ChatTimeouts timeouts_;
    CancelRegistry registry_;
    mutable std::mutex memory_mutex_;
    mutable std::set<std::string> thinking_off_rejected_;
    mutable std::set<std::string> stream_options_rejected_;
};

}  // namespace tavik::llm
