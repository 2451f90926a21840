#pragma once

#include "gate/audit/audit_queries.h"
#include "gate/tool.h"

namespace tavik::tools {

/// Reviews credentials from what the vault records about them; no value is opened.
struct CredentialReview {
    const vault::CredentialRows& rows;
    const gate::AuditQueries audit;
    const Clock& clock;
};

std::vector<gate::Builtin> credential_health_tools(const CredentialReview& review);

}  // namespace tavik::tools
