#pragma once

#include "commands/command_table.h"
#include "llm/chat_exchange.h"
#include "llm/classify.h"
#include "maintenance/folders.h"
#include "vault/credentials.h"

// A model suggests folders and tags for the website passwords; the user picks which to apply.
namespace tavik::maintenance {

class Classifier {
public:
    Classifier(const llm::ChatExchange& chat, const vault::CredentialRows& rows,
               const vault::EncryptionService& encryption, vault::Credentials& credentials, Folders& folders)
        : chat_(chat), rows_(rows), encryption_(encryption), credentials_(credentials), folders_(folders) {}

    /// Sends the website passwords' names, domains, remarks and tags, never their values, in batches.
    Result<llm::ClassifyPreview> preview(const std::optional<std::string>& profile_id, std::stop_token stop = {}) const;
    /// Applies the assignments in order; what was applied before a failure stays.
    Result<llm::ApplyResult> apply(const std::vector<llm::ApplyAssignment>& assignments) const;

private:
    const llm::ChatExchange& chat_;
    const vault::CredentialRows& rows_;
    const vault::EncryptionService& encryption_;
    vault::Credentials& credentials_;
    Folders& folders_;
};

/// The preview, and the apply of what the user ticked.
void register_classify_commands(CommandTable& table, const Classifier& classifier);

}  // namespace tavik::maintenance
