#pragma once

#include "base/result.h"
#include "base/text.h"

namespace tavik::vault {

/// A refusal of a credential that the tool's run will meet too, so that the user need not be asked about the call.
inline bool is_lasting_refusal(const AppError& error) {
    using enum ErrorKind;
    return is_one_of(error.kind, std::array{NotFound, PermissionDenied, CredentialExpired, InvalidInput});
}

}  // namespace tavik::vault
