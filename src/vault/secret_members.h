#pragma once

#include "crypto/secret.h"
#include "vault/credential_kind.h"

// Which members of a credential's JSON value are secret. A path is a member's name, or "parent.child".
namespace tavik::vault {

std::optional<Json> value_as_object(const Secret& value);

/// One member of a value, as text. Besides paths it knows "*" for the whole value and "field:<name>" for a field of an
/// `http_auth` value; a value that is no JSON object is its own "password" and "token".
std::optional<Secret> credential_value_at_path(const Secret& value, std::string_view path);

/// The texts to mask once a value has been handed out: the whole value and its secret members, sorted.
std::vector<Secret> collect_secret_strings(CredentialKind kind, const Secret& value);

struct CredentialEditView {
    /// The stored value without its secrets; nothing for a kind that shows none of it.
    std::optional<std::string> value;
    std::vector<std::string> secrets_set;
};
TAVIK_RECORD(CredentialEditView, value, secrets_set)

/// Whether the kind's edit view shows part of the value, and an edit may leave its secrets blank.
bool is_mergeable_kind(CredentialKind kind);

CredentialEditView edit_view_of(CredentialKind kind, const Secret& value);

/// The submitted value, with the stored secrets where it leaves them blank and without those named in `clear`.
Secret merge_blank_secrets(CredentialKind kind, const Secret& stored, const Secret& submitted,
                           const std::vector<std::string>& clear = {});

}  // namespace tavik::vault
