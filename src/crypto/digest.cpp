/*
 * Computes digests and HMACs through OpenSSL, as raw bytes or, from sha256_hex, as hex text. A
 * Hasher owns one OpenSSL context, which the constructor starts, update feeds and finish closes;
 * digest runs that sequence over a single piece, while hmac is one OpenSSL call without a Hasher.
 * Failures leave through require as exceptions.
 */
#include "crypto/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

#include "base/encoding.h"

namespace tavik::crypto {
namespace {

const EVP_MD* algorithm(Hash hash) {
    switch (hash) {
        case Hash::Md5:
            return EVP_md5();
        case Hash::Sha1:
            return EVP_sha1();
        case Hash::Sha256:
            return EVP_sha256();
        case Hash::Sha512:
            return EVP_sha512();
    }
    return nullptr;
}

void require(bool succeeded) {
    if (!succeeded) throw std::runtime_error("OpenSSL could not compute a digest");
}

}  // namespace

Hasher::Hasher(Hash hash) : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    require(context_ && EVP_DigestInit_ex(context_.get(), algorithm(hash), nullptr));
}

void Hasher::update(std::string_view bytes) {
    require(EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()));
}

// Ends the sequence: only the constructor starts the context, so a Hasher gives one digest and
// takes no update afterwards.
std::string Hasher::finish() {
    unsigned char output[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    require(EVP_DigestFinal_ex(context_.get(), output, &size));
    // OpenSSL sets size to the digest's real length, such as 20 for SHA-1; the buffer beyond it is
    // uninitialised.
    return {output, output + size};
}

std::string digest(Hash hash, std::string_view bytes) {
    Hasher hasher(hash);
    hasher.update(bytes);
    return hasher.finish();
}

std::string sha256_hex(std::string_view bytes) {
    return hex_encode(digest(Hash::Sha256, bytes));
}

std::string hmac(Hash hash, std::string_view key, std::string_view message) {
    unsigned char output[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    // OpenSSL reads a null key as "keep the last one".
    require(HMAC(algorithm(hash), key.empty() ? "" : key.data(), static_cast<int>(key.size()),
                 reinterpret_cast<const unsigned char*>(message.data()), message.size(), output, &size));
    return {output, output + size};
}

}  // namespace tavik::crypto
