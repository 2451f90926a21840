/*
 * Seals a 32-byte key under a recovery key, and turns a recovery key into text and back. Sealing
 * and opening mirror each other: the nonce that one puts in front, the other cuts off. The text
 * works alike: decoding drops the hyphens that encoding puts in.
 */
#include "encrypted_files/recovery.h"

#include "base/encoding.h"
#include "base/random.h"
#include "base/scope_exit.h"
#include "base/text.h"
#include "crypto/cipher.h"

namespace tavik::encrypted_files {
namespace {

constexpr size_t recovery_key_size = 32;
constexpr size_t group_size = 4;

}  // namespace

// `data` must be 32 bytes long: its length isn't checked here, but open_recovery_blob accepts no
// other.
Result<std::string> seal_recovery_blob(const Secret& recovery_key, const Secret& data) {
    if (recovery_key.size() != recovery_key_size) return folder_lock_error("恢复密钥长度异常");
    auto blob = random_bytes(crypto::nonce_size);
    // While gcm_seal runs, the blob is still the bare nonce; the ciphertext is appended behind it
    // afterwards.
    blob += TRY_OR(crypto::gcm_seal(recovery_key, blob, data.expose()),
                   folder_lock_error("包裹 folder_key 失败: {}", error.message()));
    return blob;
}

Result<Secret> open_recovery_blob(const Secret& recovery_key, std::string_view blob) {
    if (recovery_key.size() != recovery_key_size) return folder_lock_error("恢复密钥长度异常");
    // Keeps both substr calls in range; a blob of just a nonce has nothing to open and is refused
    // too.
    if (blob.size() <= crypto::nonce_size) return folder_lock_error("恢复文件损坏: 长度不足");
    // A wrong key and a damaged blob fail authentication alike, so one message names both.
    auto key =
        TRY_OR(crypto::gcm_open(recovery_key, blob.substr(0, crypto::nonce_size), blob.substr(crypto::nonce_size)),
               folder_lock_error("恢复密钥不正确，或恢复文件已损坏"));
    if (key.size() != recovery_key_size) return folder_lock_error("恢复文件损坏: 密钥长度异常");
    return key;
}

Status write_recovery_blob(const fs::path& path, std::string_view blob) {
    return write_file_atomically(path, blob, private_file_mode);
}

std::string recovery_key_base32(const Secret& key) {
    auto symbols = base32_encode(key.expose());
    std::string text;
    for (size_t at = 0; at < symbols.size(); at += group_size) {
        // Ten symbols would come out as 4-4-2, with no hyphen at either end.
        if (at > 0) text += '-';
        text += symbols.substr(at, group_size);
    }
    // The ungrouped copy gives the key away as much as the text does; the returned text is the
    // caller's to wipe.
    wipe(symbols);
    return text;
}

Result<Secret> decode_recovery_key(std::string_view text) {
    std::string symbols;
    // Set up before the first symbol is added, so that the error returns below wipe them too.
    const ScopeExit wipe_symbols([&] { wipe(symbols); });
    for (const auto c : to_code_points(text)) {
        if (c == U'-' || is_white_space(c)) continue;
        append_utf8(symbols, c >= U'a' && c <= U'z' ? c - (U'a' - U'A') : c);
    }
    auto decoded = base32_decode(symbols);
    // The error is the offset of the bad symbol; only that one character goes into the message,
    // not the key around it.
    if (!decoded)
        return folder_lock_error("恢复密钥含非法字符: {}",
                                 first_chars(std::string_view(symbols).substr(decoded.error()), 1));
    Secret key(std::move(*decoded));
    if (key.size() != recovery_key_size) {
        return folder_lock_error("恢复密钥长度异常: 期望 32 字节, 实际解出 {}", key.size());
    }
    return key;
}

}  // namespace tavik::encrypted_files
