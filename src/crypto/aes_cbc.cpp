/*
 * Decrypts a whole AES-256-CBC message in one go through OpenSSL and hands the plaintext over as a
 * `Secret`, wiping the working buffer on the way out.
 */
#include "crypto/aes_cbc.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "base/scope_exit.h"

namespace tavik::crypto {
namespace {

constexpr size_t key_size = 32;

const uint8_t* bytes_of(std::string_view text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

}  // namespace

std::optional<Secret> aes_cbc_decrypt(const Secret& key, std::string_view iv, std::string_view ciphertext) {
    if (key.size() != key_size || iv.size() != aes_block_size || ciphertext.size() > INT_MAX - aes_block_size) {
        return std::nullopt;
    }
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                                  EVP_CIPHER_CTX_free);
    // OpenSSL may write up to a block more than it is given. A 20-byte text padded to 32 bytes
    // gets a 48-byte buffer; `body` becomes 16 and `tail` 4.
    std::string plaintext(ciphertext.size() + aes_block_size, '\0');
    // Declared after the buffer, so it runs before the string is freed, on failure as on success.
    const ScopeExit wipe_plaintext([&] { wipe(plaintext); });
    auto* output = reinterpret_cast<uint8_t*>(plaintext.data());
    int body = 0;
    int tail = 0;
    const bool decrypted =
        context &&
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, bytes_of(key.expose()), bytes_of(iv)) &&
        EVP_DecryptUpdate(context.get(), output, &body, bytes_of(ciphertext), static_cast<int>(ciphertext.size())) &&
        EVP_DecryptFinal_ex(context.get(), output + body, &tail);
    if (!decrypted) return std::nullopt;
    return Secret(std::string_view(plaintext).substr(0, body + tail));
}

}  // namespace tavik::crypto
