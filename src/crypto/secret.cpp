#include "crypto/secret.h"

#include <string.h>

#include <openssl/crypto.h>

#include "base/random.h"

namespace tavik {

Secret::Secret(std::string&& bytes) : bytes_(std::move(bytes)) {
    // A short string is copied by a move.
    wipe(bytes);
}

Secret Secret::random(size_t size) {
    Secret secret;
    secret.bytes_.resize(size);
    fill_random(secret.bytes_);
    return secret;
}

Secret& Secret::operator=(Secret other) noexcept {
    wipe(bytes_);
    bytes_.swap(other.bytes_);
    return *this;
}

Secret::~Secret() {
    wipe(bytes_);
}

bool Secret::operator==(const Secret& other) const {
    return constant_time_equals(bytes_, other.bytes_);
}

void wipe_bytes(std::span<char> bytes) noexcept {
    // memset that the compiler never leaves out; OPENSSL_cleanse's plain store loop costs several times as much on the
    // large buffers of a mounted file.
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
}

void wipe(std::string& bytes) noexcept {
    bytes.resize(bytes.capacity());
    wipe_bytes(bytes);
    bytes.clear();
}

bool constant_time_equals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

AppError detail::without_quoted_value(AppError error) {
    // Such as: invalid type: string "hunter2", expected a sequence
    const auto quote = error.text.find_first_of("\"`");
    const auto expectation = error.text.rfind(", expected ");
    if (quote < expectation && expectation != std::string::npos) error.text.erase(quote - 1, expectation - quote + 1);
    return error;
}

ReadStatus Codec<Secret>::read(const Json& value, Secret& target) {
    std::string text;
    TRY(Codec<std::string>::read(value, text));
    target = Secret(std::move(text));
    return {};
}

Json Codec<Secret>::write(const Secret& secret) {
    return secret.expose();
}

}  // namespace tavik
