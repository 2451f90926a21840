#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace tavik::share {

/// What can go wrong with a share pack. The receiver must be able to tell a wrong passphrase from a damaged body, so
/// CorruptContent is reported only once a key slot has opened.
enum class ShareErrorKind { NotASharePack, VersionTooNew, WrongPassphrase, CorruptContent, Malformed, Message, Io };

struct ShareError {
    ShareErrorKind kind;
    std::string text;      ///< For Malformed and Message.
    uint16_t version = 0;  ///< For VersionTooNew.
    AppError io{};         ///< For Io.

    std::string display() const;
    /// The program's error: Io stays Io, the rest is InvalidInput with our text. A damaged pack is the share's own
    /// failure, not a folder lock's.
    AppError to_app_error() const;
    /// So that TRY hands a share failure on to a caller that returns the program's results.
    operator AppError() const { return to_app_error(); }

    static ShareError of(ShareErrorKind kind) { return {.kind = kind}; }
    static ShareError malformed(std::string text) {
        return {.kind = ShareErrorKind::Malformed, .text = std::move(text)};
    }
    static ShareError message(std::string text) { return {.kind = ShareErrorKind::Message, .text = std::move(text)}; }
    static ShareError from_io(AppError io) { return {.kind = ShareErrorKind::Io, .io = std::move(io)}; }
};

template <class T>
using ShareResult = tl::expected<T, ShareError>;

inline tl::unexpected<ShareError> share_failure(ShareError error) {
    return tl::unexpected(std::move(error));
}

}  // namespace tavik::share
