#pragma once

#include "gate/audit/audit_queries.h"
#include "gate/capability_store.h"
#include "gate/executors.h"
#include "gate/tool.h"

namespace tavik::tools {

/// Lets the vault describe itself to an agent. What a token may not use doesn't exist for it, and nothing is decrypted.
struct Inspection {
    const vault::CredentialRows& credentials;
    const gate::CapabilityStore& capabilities;
    const gate::Executors& executors;
    const gate::AuditQueries& audit;
    const Clock& clock;
};

std::vector<gate::Builtin> credential_inspection_tools(const Inspection& vault);
std::vector<gate::Builtin> capability_inspection_tools(const Inspection& vault);
std::vector<gate::Builtin> audit_inspection_tools(const Inspection& vault);

}  // namespace tavik::tools
