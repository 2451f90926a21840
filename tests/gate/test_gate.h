#pragma once

#include "desktop/headless.h"
#include "gate/gate_service.h"
#include "vault/test_vault.h"

namespace tavik::test {

/// Stands where the person would: answers each prompt at once, and remembers what it was shown.
class ScriptedPresenter final : public gate::Presenter {
public:
    bool main_window_in_foreground() override { return true; }
    void recall_main_window() override {}
    Status open_approval_window(const std::string& request_id, bool batch) override;
    void close_approval_window(const std::string&) override {}
    void show_pending_count(size_t) override {}
    void notify_running(const gate::Action& action) override { notices.append(action); }
    void notify_waiting(const gate::Action&) override {}

    gate::ApprovalGate* approvals = nullptr;
    /// With none, prompts are left waiting.
    std::optional<gate::ApprovalDecision> decision = gate::ApprovalDecision{gate::ApprovalDecision::Kind::Approve};
    Shared<std::vector<gate::ApprovalRequest>> asked;
    Shared<std::vector<gate::Action>> notices;
    Signal<const gate::ApprovalRequest&> prompted;
};

/// A real vault and the real gate, for calling tools as an agent would.
class TestGate : public TestVault {
public:
    TestGate();
    ~TestGate() { pool.stop(); }

    /// Once, with all the tools.
    void install(std::vector<gate::Builtin> tools) { must(gate.start(std::move(tools))); }

    Result<gate::ToolOutput> call(const std::string& tool, Json args = Json::object(), std::stop_token stop = {});
    /// The answer's text, or the error's message.
    std::string answer(const std::string& tool, Json args = Json::object());

    /// Sends every request to that server, whatever its host: how tools that refuse loopback reach a test's server.
    void use_proxy(const std::string& url);

    /// The scope of the calling token.
    std::optional<std::set<std::string>> visible_credentials;

    TaskPool pool{"test-gate"};
    Scheduler scheduler{clock, pool};
    Events events;
    net::AppProxy proxy;
    const net::HttpClient http{proxy};
    ScriptedPresenter user;
    gate::GateService gate{*vault, http, user, events, scheduler, clock};
};

}  // namespace tavik::test
