#pragma once

#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

// Digests are raw bytes. OpenSSL fails here only without memory or with a broken installation, and that throws.
namespace tavik::crypto {

enum class Hash { Md5, Sha1, Sha256, Sha512 };

/// Digests data that comes in pieces.
class Hasher {
public:
    explicit Hasher(Hash hash);

    void update(std::string_view bytes);
    std::string finish();

private:
    std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> context_;
};

std::string digest(Hash hash, std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
std::string hmac(Hash hash, std::string_view key, std::string_view message);

}  // namespace tavik::crypto
