/*
 * Derives 32-byte keys with Argon2id, PBKDF2 and HKDF and hands them back as Secret. Argon2id goes
 * straight to the argon2 library; the other two build an OpenSSL parameter list and share
 * derive_with_sha256, which completes the list and runs the derivation. Failures are returned as
 * results, and no state is kept between calls.
 */
#include "crypto/key_derivation.h"

#include <argon2.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <vector>

namespace tavik::crypto {
namespace {

constexpr size_t key_size = 32;

Failure argon2_error(int code) {
    return encryption_failed("{}", argon2_error_message(code));
}

/// Both libraries take their inputs through pointers that are not const, and only read them.
uint8_t* input(std::string_view bytes) {
    return reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data()));
}

// The parameter stores the pointer and not the bytes, so whatever it views must stay alive until
// the derivation has run.
OSSL_PARAM bytes_parameter(const char* name, std::string_view bytes) {
    return OSSL_PARAM_construct_octet_string(name, input(bytes), bytes.size());
}

// Callers leave out the digest and the end marker. OpenSSL reads the list up to that marker, so it
// has to be pushed last.
Result<Secret> derive_with_sha256(const char* algorithm, std::vector<OSSL_PARAM> parameters) {
    char digest[] = "SHA256";
    // Size 0 makes OpenSSL measure the string itself.
    parameters.push_back(OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0));
    parameters.push_back(OSSL_PARAM_construct_end());

    const std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, algorithm, nullptr),
                                                                EVP_KDF_free);
    // A failed fetch leaves kdf null, which gives a null context, so the check of context below
    // covers both.
    const std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(EVP_KDF_CTX_new(kdf.get()),
                                                                            EVP_KDF_CTX_free);
    std::string key(key_size, '\0');
    auto* output = reinterpret_cast<uint8_t*>(key.data());
    if (!context || EVP_KDF_derive(context.get(), output, key.size(), parameters.data()) != 1) {
        return encryption_failed("{} failed", algorithm);
    }
    return Secret(std::move(key));
}

}  // namespace

Status check_argon2_costs(const Argon2Costs& costs) {
    // Each lane needs at least 8 KiB, so 4 lanes need 32. The 64-bit product can't wrap for a huge
    // lane count, and zero lanes count as one here so that the lane check below reports them.
    if (costs.memory_kib < uint64_t{ARGON2_MIN_MEMORY} * std::max(costs.lanes, 1u)) {
        return argon2_error(ARGON2_MEMORY_TOO_LITTLE);
    }
    if (costs.passes < ARGON2_MIN_TIME) return argon2_error(ARGON2_TIME_TOO_SMALL);
    if (costs.lanes < ARGON2_MIN_LANES) return argon2_error(ARGON2_LANES_TOO_FEW);
    if (costs.lanes > ARGON2_MAX_LANES) return argon2_error(ARGON2_LANES_TOO_MANY);
    return {};
}

Result<Secret> argon2id(const Secret& password, std::string_view salt, const Argon2Costs& costs) {
    std::string key(key_size, '\0');
    // The fields left at zero select the library's own allocator and its default flags, under
    // which the password buffer is not cleared.
    argon2_context context{};
    context.out = reinterpret_cast<uint8_t*>(key.data());
    context.outlen = key_size;
    context.pwd = input(password.expose());
    context.pwdlen = static_cast<uint32_t>(password.size());
    context.salt = input(salt);
    context.saltlen = static_cast<uint32_t>(salt.size());
    context.t_cost = costs.passes;
    context.m_cost = costs.memory_kib;
    context.lanes = costs.lanes;
    // The lanes may come from a file, which must not choose how many threads are started.
    context.threads = 1;
    context.version = ARGON2_VERSION_13;
    // The library checks its inputs again, including a minimum salt length of 8 bytes, so bad
    // values come back as an error code.
    if (const int code = argon2id_ctx(&context); code != ARGON2_OK) return argon2_error(code);
    return Secret(std::move(key));
}

Result<Secret> pbkdf2_sha256(const Secret& password, std::string_view salt, uint32_t iterations) {
    // The parameter points at this call's own copy of iterations, which lives until the derivation
    // returns.
    return derive_with_sha256(OSSL_KDF_NAME_PBKDF2, {bytes_parameter(OSSL_KDF_PARAM_PASSWORD, password.expose()),
                                                     bytes_parameter(OSSL_KDF_PARAM_SALT, salt),
                                                     OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_ITER, &iterations)});
}

Result<Secret> hkdf_expand_sha256(const Secret& key, std::string_view info) {
    int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    return derive_with_sha256(OSSL_KDF_NAME_HKDF, {OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
                                                   bytes_parameter(OSSL_KDF_PARAM_KEY, key.expose()),
                                                   bytes_parameter(OSSL_KDF_PARAM_INFO, info)});
}

}  // namespace tavik::crypto
