#pragma once

#include "vault/credentials.h"

// Tokens that lie in plain files in the home folder.
namespace tavik::maintenance {

struct ScannedCredentialFile {
    std::string path;
    std::string suggested_name;
    vault::CredentialKind suggested_kind = vault::CredentialKind::Custom;
    std::string value_preview;
    uint64_t size_bytes = 0;
};
TAVIK_RECORD(ScannedCredentialFile, path, suggested_name, suggested_kind, value_preview, size_bytes)

struct ImportFileInput {
    std::string path;
    std::string name;
    vault::CredentialKind kind = vault::CredentialKind::Custom;
    bool delete_after = false;
};
TAVIK_RECORD(ImportFileInput, path, name, kind, delete_after)

Result<std::vector<ScannedCredentialFile>> scan_credential_files(const fs::path& home);

/// The file is deleted only once its credential is stored.
Result<vault::CredentialMeta> import_credential_file(vault::Credentials& credentials, const ImportFileInput& input);

}  // namespace tavik::maintenance
