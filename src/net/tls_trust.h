#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <optional>

#include "base/files.h"
#include "base/result.h"

// The client side of TLS that streams share.
namespace tavik::net {

/// The roots that a stream's peer must chain to: the system's, and those of one more file.
struct TlsTrust {
    /// A file that can't be read adds no roots.
    explicit TlsTrust(const std::optional<fs::path>& ca_file);

    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context;
};

/// A connection for `host`: the name is sent for SNI (an address is not), and the certificate must name it.
Result<std::unique_ptr<SSL, decltype(&SSL_free)>> tls_session(const TlsTrust& trust, int socket,
                                                              const std::string& host);

/// OpenSSL's reason for the last failure on this thread, which it then forgets.
std::string tls_failure_reason();

}  // namespace tavik::net
