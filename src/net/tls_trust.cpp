/*
 * Prepares OpenSSL for client connections. `TlsTrust` builds the context with its roots and
 * options, and `tls_session` makes from it a session tied to one socket and one expected host. A
 * context that could not be created is reported only when `tls_session` is called.
 */
#include "net/tls_trust.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "base/text.h"
#include "net/ip_address.h"

namespace tavik::net {

TlsTrust::TlsTrust(const std::optional<fs::path>& ca_file) : context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free) {
    if (!context) return;
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    // The system's own places, not the variables that would replace them.
    SSL_CTX_load_verify_locations(context.get(), X509_get_default_cert_file(), X509_get_default_cert_dir());
    if (ca_file) SSL_CTX_load_verify_file(context.get(), ca_file->c_str());
    // Protocols inside frame their own messages, and many servers hang up without a closing alert.
    SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    // A write may finish after part of its bytes, and a retry may pass the same bytes from a
    // different address.
    SSL_CTX_set_mode(context.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // A root file that fails to load leaves entries in this thread's error queue, and a later
    // failure would report them as its own reason.
    ERR_clear_error();
}

Result<std::unique_ptr<SSL, decltype(&SSL_free)>> tls_session(const TlsTrust& trust, int socket,
                                                              const std::string& host) {
    if (!trust.context) return io_error("TLS 初始化失败: {}", tls_failure_reason());
    std::unique_ptr<SSL, decltype(&SSL_free)> session(SSL_new(trust.context.get()), SSL_free);
    const auto bare = std::string(strip(host, "[]"));
    const bool named = !IpAddress::parse(bare);
    // SSL_set_fd leaves the socket with its owner: freeing the session does not close it. "[::1]"
    // is checked as the address "::1" against the certificate's IP entries, a name against its
    // host names.
    const bool ready = session && SSL_set_fd(session.get(), socket) == 1 &&
                       (named ? SSL_set_tlsext_host_name(session.get(), bare.c_str()) == 1 &&
                                    SSL_set1_host(session.get(), bare.c_str()) == 1
                              : X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session.get()), bare.c_str()) == 1);
    if (!ready) return io_error("TLS 初始化失败: {}", tls_failure_reason());
    return session;
}

std::string tls_failure_reason() {
    const auto code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "connection closed during the handshake";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // namespace tavik::net
