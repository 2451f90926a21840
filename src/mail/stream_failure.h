#pragma once

#include "net/stream.h"

// IMAP and SMTP word a broken stream alike, so that the advice recognises the cause.
namespace tavik::mail {

/// How a time-out's text begins.
inline constexpr std::string_view timed_out_prefix = "connection timed out: ";

/// The English words that network failures are known by, then the stream's own text.
std::string stream_failure_text(const net::StreamError& error);
/// A stop stays the cancellation; everything else is a custom error with the words above.
AppError stream_app_error(const net::StreamError& error);

}  // namespace tavik::mail
