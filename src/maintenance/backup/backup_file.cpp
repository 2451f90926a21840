/*
 * Turns a bundle into the bytes of a backup file and back. Sealing dumps the bundle to text,
 * derives a key from the passphrase and a fresh salt with Argon2id, encrypts the text and wraps it
 * in a JSON envelope that carries salt, nonce and costs in the clear. Opening goes the other way
 * and checks size, magic, version and costs before it spends any work on the key. Both directions
 * share the envelope record, the key derivation and the size limit, so a change to one of these
 * touches both.
 */
#include "maintenance/backup/backup_file.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "base/encoding.h"
#include "base/random.h"
#include "base/text.h"
#include "crypto/cipher.h"
#include "crypto/key_derivation.h"

namespace tavik::maintenance {
namespace {

// Memory in KiB, passes and lanes. The constants below are initialised by position, so the order
// of the fields matters.
struct Argon2ParamsRecord {
    uint32_t m_cost = 0;
    uint32_t t_cost = 0;
    uint32_t p_cost = 0;
};
TAVIK_RECORD(Argon2ParamsRecord, m_cost, t_cost, p_cost)

struct BackupFile {
    // Salt, nonce and ciphertext are held as base64 text. The costs travel with the file, so
    // opening uses the file's own costs and not those written today.
    std::string magic;
    uint32_t version = 0;
    std::string salt;
    std::string nonce;
    Argon2ParamsRecord argon2;
    std::string ciphertext;
};
TAVIK_RECORD(BackupFile, magic, version, salt, nonce, argon2, ciphertext)

constexpr const char* file_magic = "TAVIK";
// Compared for equality on opening: raising it alone would make every file written as version 1
// unreadable here.
constexpr uint32_t file_version = 1;
constexpr size_t salt_size = 16;
// 19,456 KiB is 19 MiB, with two passes and one lane. Existing files still open after a change
// here, but the new costs must stay within max_costs or new backups would be refused on opening.
constexpr Argon2ParamsRecord written_costs{19'456, 2, 1};
// 262,144 KiB is 256 MiB. Each limit applies on its own and is itself still allowed.
constexpr Argon2ParamsRecord max_costs{262'144, 16, 16};
constexpr uint64_t mebibyte = 1024 * 1024;

constexpr size_t min_passphrase_length = 12;
constexpr size_t long_passphrase_length = 16;
constexpr int min_character_classes = 3;

// Whatever is no letter, no number of any script and no white space. An ideograph is alphabetic to
// ICU, so it is no symbol, and having no case it adds to no class at all.
bool is_symbol(char32_t c) {
    return !u_isUAlphabetic(c) && !(U_GET_GC_MASK(c) & U_GC_N_MASK) && !u_isUWhiteSpace(c);
}

// Each any_of adds 0 or 1, so the result runs from 0 to 4. "password1234" gives 2, "Password1234"
// gives 3.
int character_classes(const std::u32string& characters) {
    using std::ranges::any_of;
    return any_of(characters, u_isULowercase) + any_of(characters, u_isUUppercase) +
           any_of(characters, [](char32_t c) { return c >= '0' && c <= '9'; }) + any_of(characters, is_symbol);
}

Result<Secret> derive_backup_key(const Secret& passphrase, std::string_view salt, const Argon2ParamsRecord& params) {
    const crypto::Argon2Costs costs{.memory_kib = params.m_cost, .passes = params.t_cost, .lanes = params.p_cost};
    TRY_OR(crypto::check_argon2_costs(costs), encryption_failed("Argon2 参数无效: {}", error.text));
    return TRY_OR(crypto::argon2id(passphrase, salt, costs), encryption_failed("Argon2 派生失败: {}", error.text));
}

// Tests upper limits only, so a zero passes here; derive_backup_key still runs check_argon2_costs
// on the same values.
Status check_costs_are_bearable(const Argon2ParamsRecord& costs) {
    if (costs.m_cost <= max_costs.m_cost && costs.t_cost <= max_costs.t_cost && costs.p_cost <= max_costs.p_cost)
        return {};
    return invalid_input(
        "备份文件的加密参数超出允许范围（m_cost={}, t_cost={}, p_cost={}）——Tavik 不会导出这样的参数，文件可能被篡改",
        costs.m_cost, costs.t_cost, costs.p_cost);
}

Result<BackupFile> parse_backup_file(std::string_view bytes) {
    // Comes before the parse, so an oversized input never reaches the JSON parser.
    TRY(check_backup_size(bytes.size()));
    auto file = TRY_OR(parse_record<BackupFile>(bytes), invalid_input("不是合法 .tavik 文件: {}", error.text));
    if (file.magic != file_magic) return invalid_input("魔数不匹配: 期望 {}, 实际 {}", file_magic, file.magic);
    if (file.version != file_version) {
        return invalid_input(".tavik 版本不兼容: 期望 v{}, 实际 v{}", file_version, file.version);
    }
    return file;
}

Result<std::string> decode_field(std::string_view name, std::string_view text) {
    return TRY_OR(base64_decode(text), invalid_input("{} base64 解码失败: {}", name, error.text));
}

}  // namespace

Status check_backup_size(uint64_t size) {
    if (size <= max_backup_size) return {};
    return invalid_input("备份文件过大（{} MB，上限 {} MB），不像是 Tavik 导出的文件", size / mebibyte,
                         max_backup_size / mebibyte);
}

// Lengths are counted in code points, not bytes. Up to 11 characters fail, 12 to 15 need three
// character classes, and from 16 on the classes no longer matter.
Status check_backup_passphrase(const Secret& passphrase) {
    const auto characters = to_code_points(passphrase.expose());
    if (characters.size() < min_passphrase_length) {
        return invalid_input("备份密码太弱：至少 12 字符且含 3 类字符，或 16 字符以上的长口令");
    }
    if (characters.size() < long_passphrase_length && character_classes(characters) < min_character_classes) {
        return invalid_input("备份密码 12-15 字符时需包含大写字母/小写字母/数字/符号中至少 3 类");
    }
    return {};
}

Result<std::string> seal_backup_bundle(const BackupBundle& bundle, const Secret& passphrase) {
    const Secret plaintext(dump_record(bundle));
    // A new salt for each file gives a different key each time, even with the same passphrase.
    const auto salt = random_bytes(salt_size);
    const auto key = TRY(derive_backup_key(passphrase, salt, written_costs));
    const auto sealed = TRY_OR(crypto::vault_encrypt(key, plaintext.expose()),
                               encryption_failed("AES-GCM 加密备份失败: {}", error.text));
    // Base64 makes 4 characters out of 3 bytes, so a ciphertext of 48 MiB already fills the 64 MiB
    // limit and a bundle has to stay below that.
    auto bytes = dump_json_pretty(to_json(BackupFile{.magic = file_magic,
                                                     .version = file_version,
                                                     .salt = base64_encode(salt),
                                                     .nonce = base64_encode(sealed.nonce),
                                                     .argon2 = written_costs,
                                                     .ciphertext = base64_encode(sealed.ciphertext)}));
    // Better no backup than one that is refused on the day it is needed.
    TRY(check_backup_size(bytes.size()));
    return bytes;
}

Result<BackupBundle> open_backup_file(std::string_view bytes, const Secret& passphrase) {
    const auto file = TRY(parse_backup_file(bytes));
    const auto salt = TRY(decode_field("salt", file.salt));
    crypto::Sealed sealed;
    sealed.nonce = TRY(decode_field("nonce", file.nonce));
    sealed.ciphertext = TRY(decode_field("ciphertext", file.ciphertext));

    // The costs come from the file and decide how much memory and time the derivation takes, so
    // they are limited before it starts.
    TRY(check_costs_are_bearable(file.argon2));
    const auto key = TRY(derive_backup_key(passphrase, salt, file.argon2));
    if (sealed.nonce.size() != crypto::nonce_size) return invalid_input("nonce 长度异常: {}", sealed.nonce.size());
    // AES-GCM fails in the same way for a wrong key and for altered data, so one message has to
    // name both.
    const auto plaintext =
        TRY_OR(crypto::vault_decrypt(key, sealed), encryption_failed("解密失败：密码错误或文件已损坏"));
    return TRY_OR(parse_secret_record<BackupBundle>(plaintext),
                  encryption_failed("解密后 JSON 解析失败: {}", error.text));
}

}  // namespace tavik::maintenance
