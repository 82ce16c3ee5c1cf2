#include "accounts/passwords.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace tavin {
namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kBcryptTextLength = 60;

// libxcrypt's work area is about 32 KiB: keep it off the stack, and wipe it
// afterwards since it held the password's key schedule.
struct CryptArea {
  crypt_data data{};
  ~CryptArea() { OPENSSL_cleanse(&data, sizeof data); }
};

// The password as the C string crypt wants; wiped when done.
class SecretText {
 public:
  explicit SecretText(std::string_view text) : text_(text) {}
  ~SecretText() { OPENSSL_cleanse(text_.data(), text_.size()); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  const char* c_str() const { return text_.c_str(); }

 private:
  std::string text_;
};

bool fill_from_system(unsigned char* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::getrandom(out + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

constexpr bool is_bcrypt64(char c) {
  return c == '.' || c == '/' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// "$2a$", "$2b$" or "$2y$", two cost digits, "$", then 22 salt and 31 hash
// characters of bcrypt's base-64 alphabet. crypt also reads other schemes,
// which must never pass for a stored password here.
constexpr bool is_bcrypt_text(std::string_view text) {
  if (text.size() != kBcryptTextLength) return false;
  if (text[0] != '$' || text[1] != '2' || (text[2] != 'a' && text[2] != 'b' && text[2] != 'y') ||
      text[3] != '$')
    return false;
  if (text[4] < '0' || text[4] > '9' || text[5] < '0' || text[5] > '9' || text[6] != '$') return false;
  for (std::size_t i = 7; i < text.size(); ++i) {
    if (!is_bcrypt64(text[i])) return false;
  }
  return true;
}

// The two cost digits of a well-formed bcrypt text.
constexpr unsigned long cost_of(std::string_view text) {
  return static_cast<unsigned long>(text[4] - '0') * 10 + static_cast<unsigned long>(text[5] - '0');
}

// Made once from a random password that was then thrown away.
constexpr std::string_view kUnknownAccountText = "$2b$12$4gJ1ExT.hshIAo.NEsDNwuZHDu8ElVFI1Douq1qiYdX88VZDbk6rm";
static_assert(is_bcrypt_text(kUnknownAccountText) && cost_of(kUnknownAccountText) == kPasswordCost,
              "an unknown name must cost what a real account's check costs");

std::atomic<std::uint64_t> rounds_done{0};

void count_rounds(unsigned long cost) { rounds_done.fetch_add(std::uint64_t{1} << cost, std::memory_order_relaxed); }

Error hash_error(std::string_view detail) {
  return make_error("Could not securely hash password: " + std::string(detail));
}

}  // namespace

const std::string_view kUnknownAccountHash = kUnknownAccountText;

std::uint64_t bcrypt_rounds_done() { return rounds_done.load(std::memory_order_relaxed); }

Result<std::string> hash_password(std::string_view password) {
  if (password.find('\0') != std::string_view::npos) return hash_error("password contains a zero byte");

  unsigned char salt[kSaltBytes];
  if (!fill_from_system(salt, sizeof salt)) return hash_error(std::strerror(errno));
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  errno = 0;
  const char* made = crypt_gensalt_rn("$2b$", kPasswordCost, reinterpret_cast<const char*>(salt), sizeof salt,
                                      setting, sizeof setting);
  OPENSSL_cleanse(salt, sizeof salt);
  if (made == nullptr) return hash_error(std::strerror(errno ? errno : EINVAL));

  const SecretText phrase(password);
  auto area = std::make_unique<CryptArea>();
  errno = 0;
  const char* hashed = crypt_rn(phrase.c_str(), setting, &area->data, sizeof area->data);
  if (hashed == nullptr || hashed[0] == '*') return hash_error(std::strerror(errno ? errno : EINVAL));
  count_rounds(kPasswordCost);
  std::string text(hashed);
  if (!is_bcrypt_text(text)) return hash_error("the hasher answered an unexpected text");
  return text;
}

bool verify_password(std::string_view typed, std::string_view stored) {
  if (!is_bcrypt_text(stored)) return false;
  const unsigned long cost = cost_of(stored);
  if (cost > kHighestVerifiedCost) {
    std::fprintf(stderr,
                 "TavinDB: warning: a stored password hash has cost %lu, above the highest this program checks "
                 "(%lu); it is refused like a wrong password\n",
                 cost, kHighestVerifiedCost);
    return false;
  }
  // crypt would read only up to the zero byte: a different password.
  if (typed.find('\0') != std::string_view::npos) return false;

  const SecretText phrase(typed);
  const std::string setting(stored);
  auto area = std::make_unique<CryptArea>();
  const char* hashed = crypt_rn(phrase.c_str(), setting.c_str(), &area->data, sizeof area->data);
  if (hashed == nullptr || hashed[0] == '*') return false;  // a cost or salt the hasher refuses
  count_rounds(cost);
  const std::size_t length = std::strlen(hashed);
  return length == stored.size() && CRYPTO_memcmp(hashed, stored.data(), length) == 0;
}

}  // namespace tavin
