#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/record.h"
#include "crypto/secret.h"
#include "llm/presets.h"
#include "store/settings.h"
#include "vault/encryption_service.h"

namespace tavik::llm {

/// What the pages send to create or change a profile.
struct ApiProfileInput {
    std::string name;
    std::string provider;
    std::optional<std::string> base_url;
    std::string model;
    std::optional<std::string> api_key;
    std::optional<uint32_t> context_window;
    std::optional<uint32_t> max_output;
    std::optional<std::string> limits_source;
};
TAVIK_RECORD(ApiProfileInput, name, provider, base_url, model, api_key, context_window, max_output, limits_source)

/// A profile as the pages see it: never its key.
struct ApiProfileInfo {
    std::string id;
    std::string name;
    std::string provider;
    std::optional<std::string> base_url;
    std::string model;
    bool is_active = false;
    int64_t created_at = 0;
    std::optional<uint32_t> context_window;
    std::optional<uint32_t> max_output;
    std::optional<std::string> limits_source;

    bool operator==(const ApiProfileInfo&) const = default;
};
TAVIK_RECORD(ApiProfileInfo, id, name, provider, base_url, model, is_active, created_at, context_window, max_output,
             limits_source)

/// A loaded profile with its sealed key; the plain key is made only by `ProfileStore::api_key`, for one call.
struct ApiProfileRecord {
    ApiProfileInfo info;
    crypto::Sealed sealed_key;
};

/// The protocol a profile names, or an error that quotes it.
Result<ProviderKind> parse_provider_kind(std::string_view provider);

/// The model-endpoint profiles, kept in the settings with each key sealed by the master key.
class ProfileStore {
public:
    ProfileStore(store::Database& db, store::Settings& settings, const vault::EncryptionService& encryption,
                 const Clock& clock)
        : db_(db), settings_(settings), encryption_(encryption), clock_(clock) {}

    /// The active profile first, then the oldest.
    Result<std::vector<ApiProfileInfo>> list() const;
    Result<ApiProfileInfo> create(const ApiProfileInput& input, bool set_active);
    Result<ApiProfileInfo> update(const std::string& id, const ApiProfileInput& input);
    /// An id that names no profile is no error; a failed removal is.
    Status remove(const std::string& id);
    Status set_active(const std::optional<std::string>& id);

    Result<ApiProfileRecord> load(const std::string& id) const;
    Result<ApiProfileRecord> load_active() const;
    /// The plain key, for the one call that needs it.
    Result<Secret> api_key(const ApiProfileRecord& profile) const;

    /// At the vault's start, when the master key opens the data: a profile whose key no longer opens is not left
    /// active. Reports only through the log.
    void self_check();

private:
    Result<std::string> active_id() const;
    Result<std::optional<ApiProfileInfo>> read(const std::string& id, const std::string& active) const;
    Result<std::vector<std::string>> profile_ids() const;
    Status require_exists(const std::string& id) const;
    Status write_key(const vault::VaultKey& key, const std::string& id, std::string_view api_key);
    Status write_fields(const std::string& id, const ApiProfileInput& input);
    Result<ApiProfileInfo> read_back(const std::string& id, std::string_view failure) const;

    store::Database& db_;
    store::Settings& settings_;
    const vault::EncryptionService& encryption_;
    const Clock& clock_;
};

}  // namespace tavik::llm
