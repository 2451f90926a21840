/*
 * Declares the request bodies and the class behind the local hook routes. HookEndpoints owns none
 * of its parts: it holds references to the credential access, the leak watch, the audit and the
 * two switches, and keeps no state between requests.
 */
#pragma once

#include "gate/kill_switch.h"
#include "mcp/clients/hooks.h"
#include "mcp/http_server.h"
#include "mcp/metrics.h"
#include "store/audit.h"
#include "vault/access_chain.h"

namespace tavik::mcp {

struct ResolveRequest {
    // A repeated name is loaded and audited again, but appears once in the response.
    std::vector<std::string> names;
};
TAVIK_RECORD(ResolveRequest, names)

struct CheckLeakRequest {
    std::string text;
};
TAVIK_RECORD(CheckLeakRequest, text)

/// The routes under /internal, for scripts on this machine. The caller has checked the per-install token.
class HookEndpoints {
public:
    // Stores references only, so what is passed here must outlive the object.
    HookEndpoints(const vault::AccessChain& access, const vault::CredentialRows& credentials,
                  const vault::LeakWatch& leak_watch, store::AuditWriter& audit, const gate::KillSwitch& kill_switch,
                  const SecretsHooks& hooks, Counters& counters)
        : access_(access),
          credentials_(credentials),
          leak_watch_(leak_watch),
          audit_(audit),
          kill_switch_(kill_switch),
          hooks_(hooks),
          counters_(counters) {}

    /// The only route that hands out plaintext.
    HttpResponse resolve(const ResolveRequest& request, std::optional<std::string_view> user_agent);
    // Not const, unlike list_credentials, as a detected leak raises a counter.
    HttpResponse check_leak(const CheckLeakRequest& request);
    HttpResponse list_credentials() const;

private:
    // Asked by resolve alone; the other two routes answer whatever the switches say.
    std::optional<std::string_view> reason_to_refuse() const;

    const vault::AccessChain& access_;
    const vault::CredentialRows& credentials_;
    const vault::LeakWatch& leak_watch_;
    store::AuditWriter& audit_;
    const gate::KillSwitch& kill_switch_;
    const SecretsHooks& hooks_;
    Counters& counters_;
};

}  // namespace tavik::mcp
