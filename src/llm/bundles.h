#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "llm/presets.h"
#include "llm/profiles.h"

// The profile-exchange document that users paste into and copy out of the program.
namespace tavik::llm {

struct ProfileImportPreview {
    std::string name;
    std::string provider;
    std::string raw_provider;
    std::optional<std::string> base_url;
    std::string api_key;
    std::string model;
    bool model_fallback = false;

    bool operator==(const ProfileImportPreview&) const = default;
};
TAVIK_RECORD(ProfileImportPreview, name, provider, raw_provider, base_url, api_key, model, model_fallback)

/// Problems are reported here, never as a failed command.
struct ProfileImportOutcome {
    bool ok = false;
    std::optional<ProfileImportPreview> profile;
    std::vector<ProfileImportPreview> profiles;
    uint64_t skipped = 0;
    bool bundle = false;
    /// An object whose first key is `code`.
    Json error;
};
TAVIK_RECORD(ProfileImportOutcome, ok, profile, profiles, skipped, bundle, error)

ProfileImportOutcome parse_exchange_document(const PresetTable& presets, std::string_view text);

/// One profile with its plain key, as the document's pretty-printed text.
Result<std::string> export_exchange_document(const ProfileStore& profiles, const std::string& id);

}  // namespace tavik::llm
