#pragma once

#include "crypto/secret.h"

namespace tavik::vault {

inline constexpr std::string_view crates_io_registry = "crates-io";

/// The value of a `cargo_registry` credential.
struct CargoRegistryProfile {
    std::string registry{crates_io_registry};
    Secret token;
    /// When not empty, the only packages that it may publish.
    std::vector<std::string> allowed_crates;
    std::optional<std::string> note;
};
TAVIK_RECORD(CargoRegistryProfile, (registry, defaulted), token, (allowed_crates, defaulted), note)

Result<CargoRegistryProfile> parse_cargo_registry_profile(const Secret& value);
Status validate_cargo_registry_profile(const CargoRegistryProfile& profile);
/// What a person reads for the list.
std::string allowed_crates_text(const std::vector<std::string>& allowed_crates);

bool is_valid_crate_name(std::string_view name);

}  // namespace tavik::vault
