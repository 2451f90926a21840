#pragma once

#include "base/json.h"
#include "browser/extensions/records.h"

// `manifest.json` of an unpacked extension, with its `__MSG_` names resolved through `_locales`.
namespace tavik::browser::extensions {

/// The manifest as a JSON object.
Result<Json> parse_manifest_json(const fs::path& root);
/// The same from the file's bytes (for the fuzzer).
Result<Json> parse_manifest_text(std::string_view bytes);

/// The UI language tag with `-` as `_`, its language alone, then the manifest's default locale.
std::vector<std::string> candidate_locales(const Json& manifest, std::string_view language);

/// The field's text; a `__MSG_name__` text from the first locale that has the message, else unchanged.
std::string resolve_manifest_message(const Json& manifest, const fs::path& root,
                                     const std::vector<std::string>& locales, std::string_view field);

Result<ManifestInfo> read_manifest(const fs::path& root, std::string_view language);
/// `read_manifest` on a manifest already parsed.
Result<ManifestInfo> manifest_info(const Json& manifest, const fs::path& root, std::string_view language);

}  // namespace tavik::browser::extensions
