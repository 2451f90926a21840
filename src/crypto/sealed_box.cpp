/*
 * Encrypts a secret to a base64 public key with libsodium's sealed box.
 */
#include "crypto/sealed_box.h"

#include <sodium.h>

#include "base/encoding.h"

namespace tavik::crypto {

Result<std::string> sealed_box_encrypt(std::string_view public_key, const Secret& plaintext) {
    const auto key = TRY_OR(base64_decode(public_key), encryption_failed("公钥 base64 解码失败: {}", error.text));
    // crypto_box_seal is given no key length and reads 32 bytes, so a shorter key would be read
    // past its end.
    if (key.size() != crypto_box_PUBLICKEYBYTES) return encryption_failed("公钥长度应为 32 字节，实际 {}", key.size());

    using Byte = unsigned char;
    // Sealing adds 48 bytes: a 10-byte secret becomes 58 before base64.
    std::string sealed(plaintext.size() + crypto_box_SEALBYTES, '\0');
    // sodium_init returns 1 when it has already run, so only a negative result is a failure.
    if (sodium_init() < 0 || crypto_box_seal(reinterpret_cast<Byte*>(sealed.data()),
                                             reinterpret_cast<const Byte*>(plaintext.expose().data()), plaintext.size(),
                                             reinterpret_cast<const Byte*>(key.data())) != 0) {
        return encryption_failed("sealed box 加密失败: {}", "公钥不可用");
    }
    return base64_encode(sealed);
}

}  // namespace tavik::crypto
