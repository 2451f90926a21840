#pragma once

#include "browser/extensions/package_bytes.h"
#include "browser/extensions/records.h"

// The CRX container: its version, its signed header and the proofs in it, and where the ZIP archive begins.
namespace tavik::browser::extensions {

struct CrxContents {
    std::string id;
    /// DER SubjectPublicKeyInfo.
    std::string public_key;
    ExtSignature signature = ExtSignature::Unverified;
    uint64_t archive_offset = 0;
};

/// Reads and checks the container; the archive after it is hashed but not opened.
Result<CrxContents> read_crx(const PackageBytes& package);

}  // namespace tavik::browser::extensions
