#pragma once

#include "commands/command_table.h"
#include "gate/local_paths.h"
#include "gate/tool.h"
#include "vault/credentials.h"

namespace tavik::tools {

/// What the code-signing tools are built on; it must outlive them.
struct CodeSigning {
    const vault::CredentialRows& rows;
    vault::Credentials& credentials;
    const vault::AccessChain& access;
    const gate::LocalPaths& paths;
    /// The vendor's site, where its Windows signing client is offered; an imported profile records the address.
    std::string vendor_site;
};

gate::Builtin codesign_materialize_local(CodeSigning& signing);
gate::Builtin codesign_import_from_dir(CodeSigning& signing);
/// Both of the above.
std::vector<gate::Builtin> signing_tools(CodeSigning& signing);

/// The certificate file that a person picks for the credential form.
void register_signing_commands(CommandTable& table);

}  // namespace tavik::tools
