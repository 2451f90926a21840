#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/record.h"

// What a model suggests for the website passwords, and what the user accepts of it.
namespace tavik::llm {

struct ClassifySuggestion {
    std::string cred_id;
    std::string name;
    std::optional<std::string> domain;
    std::optional<std::string> current_folder_id;
    std::optional<std::string> current_folder_name;
    std::vector<std::string> current_tags;
    /// Empty when there is none.
    std::string suggested_folder;
    bool folder_is_new = false;
    std::vector<std::string> suggested_tags;
    std::optional<std::string> reason;
};
TAVIK_RECORD(ClassifySuggestion, cred_id, name, domain, current_folder_id, current_folder_name, current_tags,
             suggested_folder, folder_is_new, suggested_tags, reason)

struct ClassifyPreview {
    std::vector<ClassifySuggestion> suggestions;
    /// As the first answer that named one gave it.
    std::string model;
    size_t total = 0;
};
TAVIK_RECORD(ClassifyPreview, suggestions, model, total)

/// One suggestion as the model gave it.
struct AiItem {
    std::string id;
    std::optional<std::string> folder;
    std::optional<std::vector<std::string>> tags;
    std::optional<std::string> reason;
};
TAVIK_RECORD(AiItem, id, (folder, defaulted), (tags, defaulted), (reason, defaulted))

/// What the user accepted for one credential.
struct ApplyAssignment {
    std::string cred_id;
    std::optional<std::string> folder_name;
    std::optional<std::vector<std::string>> tags;
};
TAVIK_RECORD(ApplyAssignment, cred_id, folder_name, tags)

struct ApplyResult {
    size_t moved = 0;
    size_t tagged = 0;
    size_t created_folders = 0;
};
TAVIK_RECORD(ApplyResult, moved, tagged, created_folders)

/// The items of an answer, read tolerantly: from its first "{" to its last "}", skipping items that don't fit.
std::vector<AiItem> parse_ai_classify_items(std::string_view answer);
/// The registrable domain of a website's address; none for an address literal or a name without a dot.
std::optional<std::string> credential_domain(std::string_view url);

}  // namespace tavik::llm
