// Passwords are kept only as bcrypt texts ("$2b$12$" + salt + hash).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tavin {

// The cost of every hash this system makes.
inline constexpr unsigned long kPasswordCost = 12;

// The highest stored cost that is worked through. Each step doubles the
// work and commands run on the window's thread: a stored cost of 31 would
// freeze it for about a day on one login.
inline constexpr unsigned long kHighestVerifiedCost = 16;

// Hashes the password's bytes (untrimmed; bcrypt reads at most the first 72)
// at cost 12 under a fresh 16-byte salt from the system's random source.
// A password holding a zero byte is refused: bcrypt would silently ignore
// everything after it.
Result<std::string> hash_password(std::string_view password);

// True only when `stored` is a well-formed bcrypt text and `typed` hashes to
// it under its own cost and salt; every other case, errors included, is false.
// A stored cost above kHighestVerifiedCost is false without any hashing, and
// says so in one line on standard error.
bool verify_password(std::string_view typed, std::string_view stored);

// A well-formed bcrypt text at kPasswordCost whose password nobody knows. A
// login for a name no account has verifies against it, so that the refusal
// takes as long as a wrong password does.
extern const std::string_view kUnknownAccountHash;

// The bcrypt work this process has done, in rounds (2 to the power of the
// cost for every hash made or checked). Lets tests see that a check ran and
// at what cost without timing it.
std::uint64_t bcrypt_rounds_done();

}  // namespace tavin
