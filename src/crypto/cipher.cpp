/*
 * Seals and opens AES-256-GCM messages and derives subkeys with HKDF, all through OpenSSL. A
 * sealed message is the ciphertext, as long as the plaintext, followed by a 16-byte tag: a 5-byte
 * text becomes 21 bytes. The one-shot functions size a buffer and pass it to the `_into` forms,
 * which share `run_gcm` and `finish`, while `VaultOpener` keeps a context with the key set up and
 * changes only the nonce. Opening writes plaintext before the tag is checked, so a message that
 * fails the check has its output wiped before the failure is returned.
 */
#include "crypto/cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <cstring>
#include <memory>
#include <utility>

#include "base/random.h"

namespace tavik::crypto {
namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// An empty view may hold a null pointer, which OpenSSL can take for an argument left out, so an
// empty literal stands in.
const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.empty() ? "" : text.data());
}

unsigned char* buffer_of(std::string& text) {
    return reinterpret_cast<unsigned char*>(text.data());
}

/// Fetched once: an implicit fetch at every call takes the provider's locks, and chunks are sealed by several
/// threads at once.
const EVP_CIPHER* aes_256_gcm() {
    // The static is initialised once even when threads race here, and is kept for as long as the
    // program runs.
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return cipher != nullptr ? cipher : EVP_aes_256_gcm();
}

/// Runs the associated data and `input` through the cipher into `output`; the caller deals with the tag and finishes.
CipherContext run_gcm(bool encrypt, const Secret& key, std::string_view nonce, std::string_view associated,
                      std::string_view input, unsigned char* output) {
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int written = 0;
    // The sizes are tested before OpenSSL sees a pointer, because it reads 32 key bytes and 12
    // nonce bytes whatever the views hold, and takes lengths as `int`. A null output marks the
    // bytes as associated data, which must precede the message.
    const bool succeeded =
        context && key.size() == key_size && nonce.size() == nonce_size && std::in_range<int>(input.size()) &&
        std::in_range<int>(associated.size()) &&
        EVP_CipherInit_ex(context.get(), aes_256_gcm(), nullptr, bytes_of(key.expose()), bytes_of(nonce), encrypt) &&
        (associated.empty() || EVP_CipherUpdate(context.get(), nullptr, &written, bytes_of(associated),
                                                static_cast<int>(associated.size()))) &&
        EVP_CipherUpdate(context.get(), output, &written, bytes_of(input), static_cast<int>(input.size()));
    if (!succeeded) context.reset();
    return context;
}

// GCM has no final bytes to write. When sealing, this completes the tag; when opening, it compares
// the tag set before and fails on a mismatch.
bool finish(const CipherContext& context) {
    unsigned char nothing[EVP_MAX_BLOCK_LENGTH];
    int written = 0;
    return EVP_CipherFinal_ex(context.get(), nothing, &written) > 0;
}

Failure refused_open() {
    return encryption_failed("AES-GCM 解密失败: {}", "authentication failed");
}

}  // namespace

Status gcm_seal_into(const Secret& key, std::string_view nonce, std::string_view plaintext, std::string_view associated,
                     std::span<char> out) {
    if (out.size() < plaintext.size() + tag_size) return encryption_failed("AES-GCM 加密失败: {}", "output too small");
    auto* sealed = reinterpret_cast<unsigned char*>(out.data());
    const auto context = run_gcm(true, key, nonce, associated, plaintext, sealed);
    // The tag exists only after `finish`, so it is fetched last.
    if (!context || !finish(context) ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tag_size, sealed + plaintext.size()) <= 0) {
        return encryption_failed("AES-GCM 加密失败: {}", "cipher error");
    }
    return {};
}

Status gcm_open_into(const Secret& key, std::string_view nonce, std::string_view sealed, std::string_view associated,
                     std::span<char> out) {
    // Tested before the subtraction, which would wrap for fewer than 16 bytes. Exactly 16 are a
    // tag alone and open to an empty text.
    if (sealed.size() < tag_size || out.size() < sealed.size() - tag_size) return refused_open();
    const auto body = sealed.substr(0, sealed.size() - tag_size);
    unsigned char tag[tag_size];
    std::memcpy(tag, sealed.data() + body.size(), tag_size);
    const auto context = run_gcm(false, key, nonce, associated, body, reinterpret_cast<unsigned char*>(out.data()));
    if (!context || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tag_size, tag) <= 0 || !finish(context)) {
        OPENSSL_cleanse(out.data(), body.size());
        return refused_open();
    }
    return {};
}

Result<std::string> gcm_seal(const Secret& key, std::string_view nonce, std::string_view plaintext,
                             std::string_view associated) {
    std::string sealed(plaintext.size() + tag_size, '\0');
    TRY(gcm_seal_into(key, nonce, plaintext, associated, sealed));
    return sealed;
}

Result<Secret> gcm_open(const Secret& key, std::string_view nonce, std::string_view sealed,
                        std::string_view associated) {
    // `gcm_open_into` checks this too, but the buffer's size is computed before that call.
    if (sealed.size() < tag_size) return refused_open();
    std::string plaintext(sealed.size() - tag_size, '\0');
    TRY(gcm_open_into(key, nonce, sealed, associated, plaintext));
    return Secret(std::move(plaintext));
}

Result<Sealed> vault_encrypt(const Secret& key, std::string_view plaintext) {
    // The nonce is returned beside the ciphertext, since opening needs the same one.
    auto nonce = random_bytes(nonce_size);
    auto sealed = TRY(gcm_seal(key, nonce, plaintext));
    return Sealed{std::move(sealed), std::move(nonce)};
}

VaultOpener::VaultOpener(const Secret& key) : context_(EVP_CIPHER_CTX_new()) {
    // A context without the key opens nothing, as `vault_decrypt` with such a key would.
    if (context_ && (key.size() != key_size ||
                     !EVP_DecryptInit_ex(context_, aes_256_gcm(), nullptr, bytes_of(key.expose()), nullptr))) {
        EVP_CIPHER_CTX_free(std::exchange(context_, nullptr));
    }
}

VaultOpener::~VaultOpener() {
    EVP_CIPHER_CTX_free(context_);
}

// The source is left null: `EVP_CIPHER_CTX_free` accepts that, and an open through it is refused.
VaultOpener::VaultOpener(VaultOpener&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}

Result<Secret> VaultOpener::open(const Sealed& sealed) {
    // `min` keeps the subtraction from wrapping: 10 bytes give an empty buffer and `open_into`
    // then refuses the message, while 21 give 5.
    std::string plaintext(sealed.ciphertext.size() - std::min(sealed.ciphertext.size(), tag_size), '\0');
    TRY(open_into(sealed.nonce, sealed.ciphertext, plaintext));
    return Secret(std::move(plaintext));
}

// Changes the state of the one context, so an opener must not serve two threads at once.
Status VaultOpener::open_into(std::string_view nonce, std::string_view sealed, std::span<char> out) {
    if (nonce.size() != nonce_size) {
        return encryption_failed("nonce 长度异常: 期望 12 字节, 实际 {}", nonce.size());
    }
    if (!context_ || sealed.size() < tag_size || !std::in_range<int>(sealed.size())) return refused_open();
    const auto body = sealed.substr(0, sealed.size() - tag_size);
    if (out.size() < body.size()) return refused_open();
    unsigned char tag[tag_size];
    std::memcpy(tag, sealed.data() + body.size(), tag_size);
    auto* plaintext = reinterpret_cast<unsigned char*>(out.data());
    int written = 0;
    // A new nonce starts the cipher afresh and keeps the key's schedule.
    const bool opened =
        EVP_DecryptInit_ex(context_, nullptr, nullptr, nullptr, bytes_of(nonce)) &&
        EVP_DecryptUpdate(context_, plaintext, &written, bytes_of(body), static_cast<int>(body.size())) &&
        EVP_CIPHER_CTX_ctrl(context_, EVP_CTRL_GCM_SET_TAG, tag_size, tag) > 0 &&
        EVP_DecryptFinal_ex(context_, plaintext + written, &written) > 0;
    if (!opened) {
        OPENSSL_cleanse(out.data(), body.size());
        return refused_open();
    }
    return {};
}

Result<Secret> vault_decrypt(const Secret& key, const Sealed& sealed) {
    return VaultOpener(key).open(sealed);
}

Result<Secret> derive_subkey(const Secret& key, std::string_view salt, std::string_view info, size_t size) {
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> owner(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                            EVP_PKEY_CTX_free);
    auto* context = owner.get();
    // Allocated before the derive call, which takes `size` by address as the capacity and writes
    // the length back.
    std::string subkey(size, '\0');
    // These calls report failure as zero or a negative number, hence the tests for more than zero.
    // Equal inputs give equal subkeys. HKDF with SHA-256 yields at most 255 * 32 = 8160 bytes; a
    // larger `size` makes the derivation fail.
    const bool succeeded =
        context && EVP_PKEY_derive_init(context) > 0 && EVP_PKEY_CTX_set_hkdf_md(context, EVP_sha256()) > 0 &&
        (salt.empty() || EVP_PKEY_CTX_set1_hkdf_salt(context, bytes_of(salt), static_cast<int>(salt.size())) > 0) &&
        EVP_PKEY_CTX_set1_hkdf_key(context, bytes_of(key.expose()), static_cast<int>(key.size())) > 0 &&
        (info.empty() || EVP_PKEY_CTX_add1_hkdf_info(context, bytes_of(info), static_cast<int>(info.size())) > 0) &&
        EVP_PKEY_derive(context, buffer_of(subkey), &size) > 0;
    if (!succeeded) return encryption_failed("HKDF 派生子密钥失败: {}", "derivation error");
    return Secret(std::move(subkey));
}

}  // namespace tavik::crypto
