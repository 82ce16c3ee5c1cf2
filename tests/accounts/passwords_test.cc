#include "accounts/passwords.h"

#include <crypt.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavin {
namespace {

// bcrypt at cost 12 takes a good fraction of a second, so the suite makes
// two such hashes once and checks everything else against them or against
// cheap cost-4 texts made here directly.
const std::string kPassword72 = "Zoë's pass phrase: " + std::string(72 - 20, 'x');  // 72 bytes

struct Hashes {
  std::string first;
  std::string second;
};

const Hashes& cost12() {
  static const Hashes hashes = [] {
    Hashes h;
    Result<std::string> a = hash_password(kPassword72);
    Result<std::string> b = hash_password(kPassword72);
    EXPECT_TRUE(a.ok() && b.ok());
    if (a.ok()) h.first = *a;
    if (b.ok()) h.second = *b;
    return h;
  }();
  return hashes;
}

// A bcrypt text at `cost`, made with the system's hasher directly.
std::string crypt_with(const std::string& password, const char* prefix, unsigned long cost) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  EXPECT_NE(crypt_gensalt_rn(prefix, cost, nullptr, 0, setting, sizeof setting), nullptr);
  crypt_data data{};
  const char* out = crypt_rn(password.c_str(), setting, &data, sizeof data);
  EXPECT_NE(out, nullptr);
  return out ? out : "";
}

TEST(PasswordsTest, HashesAreCost12BcryptWithFreshSalts) {
  ASSERT_EQ(kPassword72.size(), 72u);
  const Hashes& h = cost12();
  for (const std::string& text : {h.first, h.second}) {
    EXPECT_THAT(text, ::testing::MatchesRegex("\\$2b\\$12\\$[./A-Za-z0-9]{53}"));
  }
  EXPECT_NE(h.first.substr(0, 29), h.second.substr(0, 29));
  EXPECT_TRUE(verify_password(kPassword72, h.first));
  EXPECT_TRUE(verify_password(kPassword72, h.second));
}

TEST(PasswordsTest, OnlyTheFirst72BytesCount) {
  const std::string& stored = cost12().first;
  EXPECT_TRUE(verify_password(kPassword72 + "and anything after", stored));
  EXPECT_FALSE(verify_password(kPassword72.substr(0, 71), stored));
  EXPECT_FALSE(verify_password("z" + kPassword72.substr(1), stored));

  // Below 72 bytes the terminating zero byte still counts: one more
  // character is a different password.
  const std::string p71 = kPassword72.substr(0, 71);
  const std::string short_hash = crypt_with(p71, "$2b$", 4);
  EXPECT_TRUE(verify_password(p71, short_hash));
  EXPECT_FALSE(verify_password(p71 + "x", short_hash));
}

TEST(PasswordsTest, StoredTextCarriesItsOwnCostAndVariant) {
  for (const char* prefix : {"$2a$", "$2b$", "$2y$"}) {
    const std::string stored = crypt_with("", prefix, 4);
    EXPECT_TRUE(verify_password("", stored)) << stored;
    EXPECT_FALSE(verify_password(" ", stored)) << stored;
  }
}

TEST(PasswordsTest, ZeroByteIsNeverCutOff) {
  const std::string with_zero("ab\0cd", 5);
  Result<std::string> hashed = hash_password(with_zero);
  ASSERT_FALSE(hashed.ok());
  EXPECT_EQ(hashed.error(), "Could not securely hash password: password contains a zero byte");
  // Cut at the zero byte it would be "ab"; it must not pass for that.
  const std::string stored = crypt_with("ab", "$2b$", 4);
  ASSERT_TRUE(verify_password("ab", stored));
  EXPECT_FALSE(verify_password(with_zero, stored));
}

TEST(PasswordsTest, TextsThatAreNotBcryptNeverVerify) {
  const std::string good = crypt_with("pw", "$2b$", 4);
  const std::string body = good.substr(7);  // 53 characters of salt and hash
  const std::string cases[] = {
      "",
      "plain",
      good.substr(0, 59),
      good + "x",
      "$2c$04$" + body,
      "$2x$04$" + body,
      "$2b$4$" + body + "x",
      "$2b$99$" + body,  // a cost the hasher refuses
      "$2b$03$" + body,
      "$2b$04$" + body.substr(0, 52) + "!",
      "*0",
      crypt_with("pw", "$6$", 0),  // a well-formed SHA-512 crypt text
      crypt_with("pw", "$1$", 0),
  };
  for (const std::string& stored : cases) {
    EXPECT_FALSE(verify_password(stored, stored)) << stored;
    EXPECT_FALSE(verify_password("pw", stored)) << stored;
  }
  EXPECT_TRUE(verify_password("pw", good));
}

// "correct horse" at cost 16, made once outside the tests: making one here
// would double the few seconds its check takes.
constexpr const char* kCost16Hash = "$2b$16$496UTxxef96dlDGQ7krXQe.5WSondZyTyzuL2vaccoN5vf8q8PPge";

std::string cost_warning(const char* cost) {
  return std::string("TavinDB: warning: a stored password hash has cost ") + cost +
         ", above the highest this program checks (16); it is refused like a wrong password\n";
}

// Costs up to 16 are worked through; above that the stored text is refused
// before any hashing, with one line that shows neither hash nor password.
// The rounds each check did tell whether the hasher ran and at what cost.
TEST(PasswordsTest, StoredCostsAbove16AreRefusedWithoutHashing) {
  const std::string body = crypt_with("pw", "$2b$", 4).substr(7);
  struct Case {
    std::string stored;
    std::string typed;
    bool verifies;
    std::uint64_t rounds;
    const char* warned_cost;  // nullptr: nothing on standard error
  };
  const std::vector<Case> cases = {
      {"$2b$4$" + body + "x", "pw", false, 0, nullptr},
      {"$2b$1a$" + body, "pw", false, 0, nullptr},
      {"$2b$a1$" + body, "pw", false, 0, nullptr},
      {"$2b$ 4$" + body, "pw", false, 0, nullptr},
      {"$2b$+4$" + body, "pw", false, 0, nullptr},
      {"$2b$-1$" + body, "pw", false, 0, nullptr},
      {"$2b$017$" + body.substr(1), "pw", false, 0, nullptr},
      {"$2b$03$" + body, "pw", false, 0, nullptr},  // below what the hasher takes
      {"$2b$04$" + body, "pw", true, 1u << 4, nullptr},
      {"$2b$04$" + body, "pW", false, 1u << 4, nullptr},
      {kCost16Hash, "correct horse", true, 1u << 16, nullptr},
      {"$2b$17$" + body, "pw", false, 0, "17"},
      {"$2y$31$" + body, "pw", false, 0, "31"},
      {"$2b$31$" + body, "pw", false, 0, "31"},
      {"$2a$99$" + body, "pw", false, 0, "99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    ::testing::internal::CaptureStderr();
    const std::uint64_t before = bcrypt_rounds_done();
    const bool verified = verify_password(c.typed, c.stored);
    const std::uint64_t rounds = bcrypt_rounds_done() - before;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(verified, c.verifies);
    // Stop at the first miss: a stored cost that is obeyed runs for ages.
    ASSERT_EQ(rounds, c.rounds);
    ASSERT_EQ(err, c.warned_cost ? cost_warning(c.warned_cost) : "");
  }
}

}  // namespace
}  // namespace tavin
