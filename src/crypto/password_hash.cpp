/*
 * Hashes passwords with Argon2id and checks them against PHC strings. The constants set the cost
 * of new hashes only: verification reads the costs and the salt from the string, so existing
 * hashes still verify after the constants change.
 */
#include "crypto/password_hash.h"

#include <argon2.h>

#include "base/random.h"

namespace tavik::crypto {
namespace {

constexpr uint32_t memory_kib = 19456;
constexpr uint32_t passes = 2;
constexpr uint32_t lanes = 1;
constexpr uint32_t salt_size = 16;
constexpr uint32_t output_size = 32;

}  // namespace

Result<std::string> hash_password(const Secret& password) {
    const auto salt = random_bytes(salt_size);
    // The length includes the terminating null, which is where the conversion to std::string below
    // stops.
    std::vector<char> phc(argon2_encodedlen(passes, memory_kib, lanes, salt_size, output_size, Argon2_id));
    const int outcome = argon2id_hash_encoded(passes, memory_kib, lanes, password.expose().data(), password.size(),
                                              salt.data(), salt.size(), output_size, phc.data(), phc.size());
    if (outcome != ARGON2_OK) return encryption_failed("Argon2 哈希失败: {}", argon2_error_message(outcome));
    return phc.data();
}

bool verify_password(const Secret& password, const std::string& phc) {
    for (const auto variant : {Argon2_id, Argon2_i, Argon2_d}) {
        // The closing $ keeps the argon2i prefix from matching a string that begins with
        // $argon2id$.
        if (!phc.starts_with(fmt::format("${}$", argon2_type2string(variant, 0)))) continue;
        return argon2_verify(phc.c_str(), password.expose().data(), password.size(), variant) == ARGON2_OK;
    }
    return false;
}

}  // namespace tavik::crypto
