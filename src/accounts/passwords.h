// Passwords are kept only as bcrypt texts ("$2b$12$" + salt + hash).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace tavin {

// The cost of every hash this system makes.
inline constexpr unsigned long kPasswordCost = 12;

// Hashes the password's bytes (untrimmed; bcrypt reads at most the first 72)
// at cost 12 under a fresh 16-byte salt from the system's random source.
// A password holding a zero byte is refused: bcrypt would silently ignore
// everything after it.
Result<std::string> hash_password(std::string_view password);

// True only when `stored` is a well-formed bcrypt text and `typed` hashes to
// it under its own cost and salt; every other case, errors included, is false.
bool verify_password(std::string_view typed, std::string_view stored);

}  // namespace tavin
