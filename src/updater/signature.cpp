/*
 * Checks a package against a minisign signature and public key, from memory or from a file. Both
 * entry points parse the key and the signature first, so malformed input fails before the package
 * is opened or hashed, and then choose the message by the algorithm mark. Both end in check, which
 * compares the key ids and verifies two Ed25519 signatures. The parsers fix the length of each
 * binary field, and the libsodium calls depend on that.
 */
#include "updater/signature.h"

#include <fcntl.h>
#include <sodium.h>

#include "base/encoding.h"
#include "base/text.h"

namespace tavik::updater {
namespace {

// The two marks differ only in the case of the second letter, so they must be compared exactly.
constexpr std::string_view legacy_algorithm = "Ed";
constexpr std::string_view hashed_algorithm = "ED";
constexpr size_t key_id_bytes = 8;
constexpr size_t algorithm_bytes = 2;
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr size_t read_piece = 1 << 20;

// Raw bytes, not text: an 8-byte key id and the 32-byte Ed25519 key.
struct PublicKey {
    std::string key_id;
    std::string key;
};

struct Signature {
    std::string algorithm;
    std::string key_id;
    std::string signature;
    std::string trusted_comment;
    std::string global_signature;
};

Result<std::string> decode_text(std::string_view base64) {
    auto text = TRY_OR(base64_decode(trim(base64)), custom_error("base64 解码失败：{}", error.text));
    if (!is_utf8(text)) return custom_error("签名内容不是 UTF-8");
    return text;
}

/// The lines of a minisign file, without their line ends.
std::vector<std::string_view> file_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (auto line : split(text, "\n")) {
        // Accepts files with CRLF line ends; a leftover carriage return would become part of the
        // signed comment and break its check.
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
    }
    return lines;
}

// Demands the exact decoded size, because the callers cut the result at fixed offsets and
// libsodium gets some pieces without a length.
Result<std::string> decode_line(std::string_view line, size_t bytes, std::string_view what) {
    const auto decoded = base64_decode(trim(line));
    if (!decoded || decoded->size() != bytes) return custom_error("{}的长度或编码不对", what);
    return *decoded;
}

Result<PublicKey> parse_public_key(std::string_view base64) {
    const auto text = TRY(decode_text(base64));
    const auto lines = file_lines(text);
    if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) {
        return custom_error("公钥无效：不是 minisign 公钥文件");
    }
    // 2 + 8 + 32 = 42 bytes: algorithm, key id, key.
    const auto bytes =
        TRY_OR(decode_line(lines[1], algorithm_bytes + key_id_bytes + crypto_sign_PUBLICKEYBYTES, "公钥"),
               custom_error("公钥无效：{}", error.text));
    // A public key carries "Ed" for both kinds of signature; the choice between raw and hashed is
    // made by the signature alone.
    if (bytes.substr(0, algorithm_bytes) != legacy_algorithm) return custom_error("公钥无效：不支持的签名算法");
    return PublicKey{bytes.substr(algorithm_bytes, key_id_bytes), bytes.substr(algorithm_bytes + key_id_bytes)};
}

Result<Signature> parse_signature(std::string_view base64) {
    const auto text = TRY(decode_text(base64));
    const auto lines = file_lines(text);
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(trusted_prefix)) {
        return custom_error("签名无效：不是 minisign 签名文件");
    }
    // 2 + 8 + 64 = 74 bytes: algorithm, key id, signature.
    const auto bytes = TRY_OR(decode_line(lines[1], algorithm_bytes + key_id_bytes + crypto_sign_BYTES, "签名"),
                              custom_error("签名无效：{}", error.text));
    auto global =
        TRY_OR(decode_line(lines[3], crypto_sign_BYTES, "全局签名"), custom_error("签名无效：{}", error.text));
    Signature signature{bytes.substr(0, algorithm_bytes), bytes.substr(algorithm_bytes, key_id_bytes),
                        bytes.substr(algorithm_bytes + key_id_bytes),
                        std::string(lines[2].substr(trusted_prefix.size())), std::move(global)};
    if (signature.algorithm != legacy_algorithm && signature.algorithm != hashed_algorithm) {
        return custom_error("签名无效：不支持的签名算法");
    }
    return signature;
}

// libsodium reads 64 bytes at signature and 32 at key without being told their sizes, so both must
// come from the parsers above.
bool ed25519_accepts(std::string_view signature, std::string_view message, std::string_view key) {
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                       reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

// BLAKE2b with a 64-byte digest and no key, fed in pieces of any size. finish ends the hash, so an
// object serves one message.
class Prehash {
public:
    Prehash() { crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX); }
    void add(std::string_view bytes) {
        crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
    std::string finish() {
        std::string digest(crypto_generichash_BYTES_MAX, '\0');
        crypto_generichash_final(&state_, reinterpret_cast<unsigned char*>(digest.data()), digest.size());
        return digest;
    }

private:
    crypto_generichash_state state_;
};

/// `message` is the data for "Ed" and its hash for "ED".
Status check(const Signature& signature, const PublicKey& key, std::string_view message) {
    [[maybe_unused]] static const int library_ready = sodium_init();
    // Compared first so that a package signed with another key is reported with both ids, rather
    // than as a failed signature.
    if (signature.key_id != key.key_id) {
        return custom_error("签名不匹配：签名所用密钥 {} 不是配置的公钥 {}", hex_encode(signature.key_id),
                            hex_encode(key.key_id));
    }
    if (!ed25519_accepts(signature.signature, message, key.key)) return custom_error("签名不匹配：数据签名校验不通过");
    // The signature bytes come first and the comment follows directly, which ties the comment to
    // this one signature.
    if (!ed25519_accepts(signature.global_signature, signature.signature + signature.trusted_comment, key.key)) {
        return custom_error("签名不匹配：可信注释的签名校验不通过");
    }
    return {};
}

Result<std::string> hash_file(const fs::path& package) {
    // O_NOFOLLOW makes the open fail when the path's last component is a symbolic link.
    const auto file = TRY_OR(open_file(package, O_RDONLY | O_NOFOLLOW), custom_error("读取更新包失败：{}", error.text));
    Prehash hash;
    std::string piece(read_piece, '\0');
    for (;;) {
        const auto count = TEMP_FAILURE_RETRY(::read(file.get(), piece.data(), piece.size()));
        if (count < 0) return custom_error("读取更新包失败：{}", os_error(errno).value().text);
        // End of file. An empty package yields the hash of no bytes and is left to the signature
        // check.
        if (count == 0) return hash.finish();
        hash.add({piece.data(), static_cast<size_t>(count)});
    }
}

}  // namespace

Status verify_package_signature(std::string_view data, std::string_view signature_base64,
                                std::string_view public_key_base64) {
    const auto key = TRY(parse_public_key(public_key_base64));
    const auto signature = TRY(parse_signature(signature_base64));
    if (signature.algorithm == legacy_algorithm) return check(signature, key, data);
    Prehash hash;
    hash.add(data);
    return check(signature, key, hash.finish());
}

Status verify_package_file(const fs::path& package, std::string_view signature_base64,
                           std::string_view public_key_base64, uint64_t max_legacy_bytes) {
    const auto key = TRY(parse_public_key(public_key_base64));
    const auto signature = TRY(parse_signature(signature_base64));
    if (signature.algorithm == hashed_algorithm) return check(signature, key, TRY(hash_file(package)));
    const auto file = TRY_OR(open_file(package, O_RDONLY | O_NOFOLLOW), custom_error("读取更新包失败：{}", error.text));
    const auto size = TRY_OR(size_of(file), custom_error("读取更新包失败：{}", error.text));
    // Checked before reading, so an oversized package isn't loaded; one of exactly 64 MB passes
    // with the default limit.
    if (size > max_legacy_bytes) {
        return custom_error("签名无效：旧式签名（Ed）只用于 {} MB 以内的更新包，这个包有 {} MB", max_legacy_bytes >> 20,
                            size >> 20);
    }
    const auto data = TRY_OR(read_file(package, max_legacy_bytes), custom_error("读取更新包失败：{}", error.text));
    return check(signature, key, data);
}

}  // namespace tavik::updater
