#pragma once

#include <fmt/format.h>
#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace tavik {

enum class ErrorKind {
    Io,
    Database,
    Json,
    NotFound,
    InvalidInput,
    EncryptionFailed,
    KeyringUnavailable,
    CredentialExpired,
    PermissionDenied,
    CapabilityDisabled,
    McpProtocol,
    ExecutorFailed,
    DangerousOperation,
    Http,
    FolderLock,
    BackendUnavailable,
    ContextOverflow,
    NotApiResponse,
    RevealAuthRequired,
    AppLocked,
    Custom,
};

/// The one error of every service. Formatting it gives `message()`.
struct AppError {
    ErrorKind kind = ErrorKind::Custom;
    std::string text;
    bool direct = false;  ///< The text is shown without the kind's prefix.

    /// The stable code that pages match on, such as "NOT_FOUND".
    std::string_view code() const;
    /// What a person reads: the kind's prefix, then the text.
    std::string message() const;

    bool operator==(const AppError&) const = default;
};

template <class T>
using Result = tl::expected<T, AppError>;
using Status = Result<void>;
using Failure = tl::unexpected<AppError>;

inline Failure fail(AppError error) {
    return Failure(std::move(error));
}

/// Makes failures of one kind: `return not_found("凭据 '{}' 不存在", name);`
struct FailureMaker {
    ErrorKind kind;

    template <class... Args>
    [[nodiscard]] Failure operator()(fmt::format_string<Args...> format, Args&&... args) const {
        return fail({kind, fmt::format(format, std::forward<Args>(args)...)});
    }

    /// The same code, with the text as the whole message.
    template <class... Args>
    [[nodiscard]] Failure direct(fmt::format_string<Args...> format, Args&&... args) const {
        return fail({kind, fmt::format(format, std::forward<Args>(args)...), true});
    }
};

inline constexpr FailureMaker io_error{ErrorKind::Io};
inline constexpr FailureMaker database_error{ErrorKind::Database};
inline constexpr FailureMaker json_error{ErrorKind::Json};
inline constexpr FailureMaker not_found{ErrorKind::NotFound};
inline constexpr FailureMaker invalid_input{ErrorKind::InvalidInput};
inline constexpr FailureMaker encryption_failed{ErrorKind::EncryptionFailed};
inline constexpr FailureMaker keyring_unavailable{ErrorKind::KeyringUnavailable};
inline constexpr FailureMaker credential_expired{ErrorKind::CredentialExpired};
inline constexpr FailureMaker permission_denied{ErrorKind::PermissionDenied};
inline constexpr FailureMaker capability_disabled{ErrorKind::CapabilityDisabled};
inline constexpr FailureMaker mcp_protocol_error{ErrorKind::McpProtocol};
inline constexpr FailureMaker executor_failed{ErrorKind::ExecutorFailed};
inline constexpr FailureMaker dangerous_operation{ErrorKind::DangerousOperation};
inline constexpr FailureMaker http_error{ErrorKind::Http};
inline constexpr FailureMaker folder_lock_error{ErrorKind::FolderLock};
inline constexpr FailureMaker reveal_auth_required{ErrorKind::RevealAuthRequired};
inline constexpr FailureMaker app_locked{ErrorKind::AppLocked};
inline constexpr FailureMaker custom_error{ErrorKind::Custom};

/// An `Io` failure with the system's text for an `errno` value.
[[nodiscard]] Failure os_error(int number);
[[nodiscard]] Failure os_error(std::error_code code);

/// What a wait returns when its stop token fires.
[[nodiscard]] Failure cancelled();

/// The value, or nothing in place of the error.
template <class T>
std::optional<T> ok(Result<T> result) {
    return result ? std::optional<T>(std::move(*result)) : std::nullopt;
}

namespace detail {
template <class T, class E>
T unwrap(tl::expected<T, E>&& result) {
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}
}  // namespace detail

}  // namespace tavik

/// Yields the value of a result, or returns its error from the enclosing function.
#define TRY(...)                                                            \
    ({                                                                      \
        auto tried_ = (__VA_ARGS__);                                        \
        if (!tried_) return tl::make_unexpected(std::move(tried_).error()); \
        ::tavik::detail::unwrap(std::move(tried_));                         \
    })

/// Like TRY, but returns `failure`, an expression in which `error` names the cause:
/// `TRY_OR(read_file(path), invalid_input("读取 {} 失败: {}", name, error.text))`.
#define TRY_OR(result, failure)                            \
    ({                                                     \
        auto tried_ = (result);                            \
        if (!tried_) {                                     \
            [[maybe_unused]] auto& error = tried_.error(); \
            return failure;                                \
        }                                                  \
        ::tavik::detail::unwrap(std::move(tried_));        \
    })

template <>
struct fmt::formatter<tavik::AppError> : fmt::formatter<std::string_view> {
    auto format(const tavik::AppError& error, format_context& context) const {
        return formatter<std::string_view>::format(error.message(), context);
    }
};
