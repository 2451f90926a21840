/*
 * Opens Bitwarden JSON exports. A plain one is parsed directly; for a protected one the envelope
 * is read, a master key is derived from the password, stretched into two keys, and used to decrypt
 * a second JSON text, which then goes through the same parser. Each step returns an error that
 * ends the chain, so no partly decrypted export gets out.
 */
#include "maintenance/imports/bitwarden_export.h"

#include "base/encoding.h"
#include "base/text.h"
#include "crypto/aes_cbc.h"
#include "crypto/digest.h"
#include "crypto/key_derivation.h"

namespace tavik::maintenance {
namespace {

constexpr uint32_t kdf_pbkdf2 = 0;
constexpr uint32_t kdf_argon2id = 1;
constexpr uint32_t default_memory_mib = 64;
constexpr uint32_t default_parallelism = 4;
/// The most that Bitwarden lets an account choose.
constexpr uint32_t max_memory_mib = 1024;

// The fields are optional or have defaults so that parsing succeeds without them and read_envelope
// can name the one that is missing.
struct BwEncryptedEnvelope {
    std::optional<std::string> salt;
    uint32_t kdf_type = kdf_pbkdf2;
    // Zero stands for a missing count, which read_envelope refuses.
    uint32_t kdf_iterations = 0;
    std::optional<uint32_t> kdf_memory;
    std::optional<uint32_t> kdf_parallelism;
    std::optional<std::string> validation;
    std::optional<std::string> data;
};
TAVIK_CAMEL_RECORD(BwEncryptedEnvelope, salt, (kdf_type, defaulted), (kdf_iterations, defaulted), kdf_memory,
                   kdf_parallelism, (validation, key("encKeyValidation_DO_NOT_EDIT")), data)

struct ExportKeys {
    Secret encryption;
    Secret mac;
};

Result<BwEncryptedEnvelope> read_envelope(std::string_view text) {
    auto envelope =
        TRY_OR(parse_record<BwEncryptedEnvelope>(text), invalid_input("加密导出格式无法解析：{}", error.text));
    if (!envelope.data) {
        return invalid_input("加密导出缺少 data 字段（可能是『账号加密』而非『密码保护』导出，后者才能用密码解密）");
    }
    if (!envelope.salt) return invalid_input("加密导出缺少 salt");
    if (envelope.kdf_iterations == 0) return invalid_input("加密导出缺少 kdfIterations");
    return envelope;
}

Result<crypto::Argon2Costs> argon2_costs(const BwEncryptedEnvelope& envelope) {
    const uint32_t memory_mib = envelope.kdf_memory.value_or(default_memory_mib);
    // This check must come before the multiplication below: 4194304 MiB times 1024 would wrap to 0
    // in 32 bits and pass as a tiny cost.
    if (memory_mib > max_memory_mib) return encryption_failed("Memory cost is too large");
    // A cost of 0 MiB is raised to 8 KiB; 64 MiB becomes 65536 KiB.
    const crypto::Argon2Costs costs{.memory_kib = std::max(memory_mib * 1024, 8u),
                                    .passes = envelope.kdf_iterations,
                                    .lanes = envelope.kdf_parallelism.value_or(default_parallelism)};
    TRY(crypto::check_argon2_costs(costs));
    return costs;
}

// Reads the salt without a check, so the envelope must have come through read_envelope.
Result<Secret> derive_master_key(const BwEncryptedEnvelope& envelope, const Secret& password) {
    if (envelope.kdf_type == kdf_pbkdf2)
        return crypto::pbkdf2_sha256(password, *envelope.salt, envelope.kdf_iterations);
    if (envelope.kdf_type != kdf_argon2id) {
        return invalid_input("不支持的 KDF 类型 kdfType={}（仅支持 0=PBKDF2 / 1=Argon2id）", envelope.kdf_type);
    }
    const auto costs = TRY_OR(argon2_costs(envelope), custom_error("Argon2 参数非法：{}", error.text));
    // Argon2id gets the SHA-256 digest of the salt, while PBKDF2 above gets the salt text itself.
    // Mixing the two up yields a different key and looks like a wrong password.
    const auto salt = crypto::digest(crypto::Hash::Sha256, *envelope.salt);
    return TRY_OR(crypto::argon2id(password, salt, costs), custom_error("Argon2 派生失败：{}", error.text));
}

// Expands one master key under two labels, so that encryption and authentication use different
// keys.
Result<ExportKeys> stretch(const Secret& master_key) {
    auto encryption = TRY_OR(crypto::hkdf_expand_sha256(master_key, "enc"), custom_error("HKDF expand enc 失败"));
    auto mac = TRY_OR(crypto::hkdf_expand_sha256(master_key, "mac"), custom_error("HKDF expand mac 失败"));
    return ExportKeys{std::move(encryption), std::move(mac)};
}

/// "2.<iv>|<ciphertext>|<mac>". Why it fails is never told: a wrong password and damage look alike.
std::optional<Secret> decrypt_bitwarden_encstring(std::string_view text, const ExportKeys& keys) {
    // Text without the "2." prefix becomes empty here and fails the count of parts below.
    const auto parts = split(strip_prefix(text, "2.").value_or(""), "|");
    if (parts.size() < 3) return std::nullopt;
    const auto iv = base64_decode(parts[0]);
    const auto ciphertext = base64_decode(parts[1]);
    const auto mac = base64_decode(parts[2]);
    if (!iv || !ciphertext || !mac) return std::nullopt;
    // The MAC covers the IV followed by the ciphertext and is checked before decryption, so
    // altered data never reaches the cipher. The comparison takes constant time so as not to
    // reveal how much of the MAC matched.
    if (!constant_time_equals(*mac, crypto::hmac(crypto::Hash::Sha256, keys.mac.expose(), *iv + *ciphertext))) {
        return std::nullopt;
    }
    return crypto::aes_cbc_decrypt(keys.encryption, *iv, *ciphertext);
}

Result<Secret> decrypt_export(std::string_view text, const Secret& password) {
    const auto envelope = TRY(read_envelope(text));
    const auto keys = TRY(stretch(TRY(derive_master_key(envelope, password))));
    // The validation string is optional. When present it is tried first, which lets a wrong
    // password be reported apart from damaged data.
    if (envelope.validation && !decrypt_bitwarden_encstring(*envelope.validation, keys)) {
        return invalid_input("导出密码错误（校验串解密失败）");
    }
    auto plaintext = decrypt_bitwarden_encstring(*envelope.data, keys);
    if (!plaintext) return invalid_input("导出密码错误或文件已损坏（MAC 校验未通过）");
    // The valid length equals the size for sound text; otherwise it is the index of the first bad
    // byte, which the message reports.
    if (const size_t valid = valid_utf8_length(plaintext->expose()); valid != plaintext->size()) {
        return invalid_input("解密结果不是合法 UTF-8：invalid utf-8 sequence from index {}", valid);
    }
    return std::move(*plaintext);
}

}  // namespace

Result<BwExport> parse_bitwarden_export(std::string_view text) {
    return TRY_OR(parse_record<BwExport>(text), invalid_input("不是有效的 Bitwarden JSON 导出：{}", error.text));
}

Result<BwExport> open_bitwarden_export(std::string_view text, const std::optional<Secret>& password) {
    // Text that is not JSON counts as unencrypted here, so that the plain parser reports the
    // error.
    if (bool_at(parse_json(text).value_or(Json()), "encrypted") != true) return parse_bitwarden_export(text);
    if (!password || is_blank(password->expose())) return invalid_input("该 Bitwarden 导出已加密，请输入导出密码");
    // Blanks around the password are dropped before the key is derived.
    const auto plaintext = TRY(decrypt_export(text, Secret(trim(password->expose()))));
    return parse_bitwarden_export(plaintext.expose());
}

}  // namespace tavik::maintenance
