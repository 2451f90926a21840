/*
 * Opens the encrypted database in a fixed order: the folder is made, the key is read from the
 * keyring or created, and only then is the file opened with it and migrated. A failure at one step
 * ends the start with its error, so a caller gets either a migrated database or none.
 */
#include "store/open_database.h"

#include "base/encoding.h"
#include "base/log.h"
#include "crypto/cipher.h"
#include "store/migrations.h"

namespace tavik::store {
namespace {

constexpr Logger logger{"tavik_lib"};
constexpr Logger key_logger{"tavik_lib::services::vault::encryption"};
constexpr std::string_view key_entry = "db-key";
constexpr size_t key_digits = 2 * crypto::key_size;

Result<Secret> create_key(platform::Keyring& keyring) {
    key_logger.info("首次启动: 生成 SQLCipher db key 并写入系统密钥环");
    Secret key(hex_encode(Secret::random(crypto::key_size).expose()));
    // The key must be in the keyring before anyone uses it, or a database could be encrypted with
    // a key that is then lost.
    TRY_OR(keyring.write(key_entry, key), keyring_unavailable("写入 db key 失败: {}", error.text));
    return key;
}

Result<Secret> load_key(platform::Keyring& keyring) {
    auto key = TRY_OR(keyring.read(key_entry), keyring_unavailable("读取 db key 失败: {}", error.text));
    // Only an absent entry leads to a new key. A failed read has already returned, so it can't
    // replace the key of an existing database.
    if (!key) return create_key(keyring);
    const auto is_hex = [](char digit) { return hex_digit_value(digit).has_value(); };
    if (key->size() != key_digits || !std::ranges::all_of(key->expose(), is_hex)) {
        return encryption_failed("db key 格式异常: 期望 {} 位 hex, 实际长度 {}", key_digits, key->size());
    }
    return std::move(*key);
}

}  // namespace

Result<std::unique_ptr<Database>> open_database(const fs::path& data_folder, platform::Keyring& keyring) {
    const auto file = database_file(data_folder);
    TRY(create_private_folders(data_folder));
    auto db = TRY(Database::open(file, TRY(load_key(keyring))));
    TRY(run_migrations(*db));
    logger.info("数据库初始化完成: {}", file);
    return db;
}

}  // namespace tavik::store
