/*
 * Adds, subtracts, multiplies and casts integers, giving the nearest bound of the result type
 * where the exact value doesn't fit.
 */
#pragma once

#include <concepts>
#include <limits>
#include <utility>

// Arithmetic on numbers that come from outside stops at the type's bounds.
namespace tavik {

template <std::integral T>
constexpr T saturating_add(T a, std::type_identity_t<T> b) {
    T sum{};
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
}

template <std::integral T>
constexpr T saturating_sub(T a, std::type_identity_t<T> b) {
    T difference{};
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    // Taking away a positive number can only overflow downwards: with an unsigned T, 3 - 5 gives
    // 0.
    return b > 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

template <std::integral T>
constexpr T saturating_mul(T a, std::type_identity_t<T> b) {
    T product{};
    if (!__builtin_mul_overflow(a, b, &product)) return product;
    // An overflow rules out a zero factor, so equal signs mean too large: for int8_t, -128 * -1
    // gives 127.
    return (a > 0) == (b > 0) ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
}

template <std::integral To, std::integral From>
constexpr To saturating_cast(From value) {
    if (std::in_range<To>(value)) return static_cast<To>(value);
    return value > 0 ? std::numeric_limits<To>::max() : std::numeric_limits<To>::min();
}

}  // namespace tavik
