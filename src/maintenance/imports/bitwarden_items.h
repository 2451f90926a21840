#pragma once

#include <map>
#include <set>

#include "maintenance/duplicate_mode.h"
#include "maintenance/imports/bitwarden_export.h"
#include "vault/credentials.h"

// How an item of a Bitwarden export becomes a credential.
namespace tavik::maintenance {

/// Turns titles into credential names that are free.
class NameChooser {
public:
    NameChooser(std::set<std::string> existing, DuplicateMode mode)
        : existing_(existing), taken_(std::move(existing)), mode_(mode) {}

    /// Nothing when the item is to be skipped. Only a name that the vault had before counts as a duplicate: different
    /// items often share a title, and all titles without a Latin letter or digit come to the same name.
    std::optional<std::string> choose(std::string_view title);

private:
    const std::set<std::string> existing_;
    std::set<std::string> taken_;
    std::map<std::string, int> last_numbers_;
    const DuplicateMode mode_;
};

/// A login or a secure note, still without a name or a folder. What is lost on the way is added to `warnings`.
vault::CreateCredentialInput credential_of(const BwItem& item, std::vector<std::string>& warnings);

}  // namespace tavik::maintenance
