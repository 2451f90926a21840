#include "mail/stream_failure.h"

namespace tavik::mail {

using Kind = net::StreamError::Kind;

std::string stream_failure_text(const net::StreamError& error) {
    switch (error.kind) {
        case Kind::Timeout:
            return fmt::format("{}{}", timed_out_prefix, error.text);
        case Kind::Resolve:
            return fmt::format("failed to lookup address: {}", error.text);
        case Kind::Tls:
            if (error.text.find("证书校验失败") != std::string::npos)
                return fmt::format("invalid peer certificate: {}", error.text);
            return fmt::format("tls: {}", error.text);
        case Kind::Closed:
            return fmt::format("connection closed by server: {}", error.text);
        default:
            return error.text;
    }
}

AppError stream_app_error(const net::StreamError& error) {
    if (error.kind == Kind::Stopped) return error.cause.value_or(cancelled().value());
    return {ErrorKind::Custom, stream_failure_text(error)};
}

}  // namespace tavik::mail
