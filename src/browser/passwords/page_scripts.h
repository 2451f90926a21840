#pragma once

#include <optional>
#include <string>

#include "crypto/secret.h"

// The scripts that the browser runs in its pages' capture world. A value goes into its slot as a JSON string literal,
// or as the bare word null, so that no value can end the literal or add script of its own.
namespace tavik::browser {

/// The capture script, with the binding's name in its place.
std::string capture_script_text();

/// The first password field of the first document that has one, and the account field before it.
Secret fill_script(const std::optional<Secret>& account, const std::optional<Secret>& password);
/// Every visible password field of the first document that has one: a new password and its confirmation.
Secret generated_fill_script(const Secret& password);
/// The one-time code, into single-character boxes or the field that asks for it; the top document only.
Secret code_fill_script(const Secret& code);
/// Reads, and changes nothing: what the page's password field demands.
std::string rules_probe_script();

/// The script runs only while the top document's address is exactly `address`.
Secret address_guard(const std::string& address, const Secret& script);
/// The script runs only while the top document's origin is `origin`.
Secret origin_guard(const std::string& origin, const Secret& script);

}  // namespace tavik::browser
