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

    const CancelRegistry& registry() const { return registry_; }

private:
    struct Exchange;

    Result<ChatResponse> attempt(const Exchange& exchange, const ChatRequest& sent, std::stop_token stop) const;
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
