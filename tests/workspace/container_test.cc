/*
 * Checks the encrypted container: a 12-byte random nonce, the ciphertext and a 16-byte tag, so
 * each container is 28 bytes longer than its text. The tests cover sealing in one call or in
 * pieces, refusal of short, altered or oversized input, the key taken from TAVIN_ENCRYPTION_KEY or
 * else the installed default, and UTF-8 checking after authentication.
 */
#include "workspace/container.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "workspace/file_key.h"

namespace tavin {
namespace {

// This is the one error for every authentication failure, whether a changed byte, a wrong key or a
// wrong length.
constexpr const char* kAltered = "Decryption failure (Invalid key or altered file): Error";
constexpr const char* kTooShort = "Corrupted file: Payload too short to contain unique nonce.";

// Bytes after the text stay zero.
FileKey key_of(std::string_view text) {
  FileKey key{};
  std::copy(text.begin(), text.end(), key.begin());
  return key;
}

// Seals arbitrary bytes the way the container does, bypassing encrypt_data's
// UTF-8 input type, so that a container can authenticate yet hold non-UTF-8.
std::string seal_raw(const FileKey& key, std::string_view bytes) {
  // Nonce, then the ciphertext, which has the plaintext's length, then the tag.
  std::string out(12 + bytes.size() + 16, '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  // The random nonce is written first and also serves as the IV.
  EXPECT_EQ(RAND_bytes(p, 12), 1);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), p), 1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, p + 12, &n, reinterpret_cast<const unsigned char*>(bytes.data()),
                              static_cast<int>(bytes.size())),
            1);
  // For GCM, Final writes no ciphertext bytes here; the tag is then fetched into the last 16
  // bytes.
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, p + 12 + bytes.size(), &n), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, p + 12 + bytes.size()), 1);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

class ContainerTest : public ::testing::Test {
 protected:
  // This installs the fallback key used when TAVIN_ENCRYPTION_KEY is unset; tests that need it
  // unset the variable themselves.
  void SetUp() override { install_default_key(key_of("default-key-setting-for-the-test")); }
};

TEST_F(ContainerTest, SealsAndOpensWithFreshNonces) {
  const std::string text = "{\"people\":{\"columns\":[],\"rows\":[{\"name\":\"Zoë 😀\"}]}}";
  Result<std::string> a = encrypt_data(text);
  Result<std::string> b = encrypt_data(text);
  ASSERT_TRUE(a.ok() && b.ok());
  // 12 nonce bytes plus 16 tag bytes; a fresh nonce makes the two containers differ.
  EXPECT_EQ(a->size(), text.size() + 28);
  EXPECT_NE(a->substr(0, 12), b->substr(0, 12));
  EXPECT_NE(*a, *b);
  EXPECT_EQ(decrypt_data(*a).value(), text);
  EXPECT_EQ(decrypt_data(*b).value(), text);
}

// The container a sealer makes of `pieces`, all its answers joined.
std::string sealed_in_pieces(const std::vector<std::string>& pieces) {
  // A sealer's outputs from start, each seal and finish, joined in order, make one complete
  // container.
  Result<ContainerSealer> sealer = ContainerSealer::start();
  EXPECT_TRUE(sealer.ok());
  if (!sealer.ok()) return {};
  std::string container;
  for (const std::string& piece : pieces) {
    Result<std::string_view> bytes = sealer->seal(piece);
    EXPECT_TRUE(bytes.ok());
    if (bytes.ok()) container += *bytes;
  }
  Result<std::string_view> tail = sealer->finish();
  EXPECT_TRUE(tail.ok());
  if (tail.ok()) container += *tail;
  return container;
}

TEST_F(ContainerTest, SealingInPiecesMakesTheContainerOfTheWhole) {
  const std::string large(100000, 'L');
  const struct {
    const char* name;
    std::vector<std::string> pieces;
  } cases[] = {
      {"no piece", {}},
      {"one empty piece", {""}},
      {"one piece", {"{\"t\":{}}"}},
      {"uneven pieces, an empty one among them", {"{\"people\"", "", ":{\"rows\":[", "{\"n\":\"Zo\xC3", "\xAB\"}]}}"}},
      {"a piece larger than those before", {"ab", large, "cd", large + large}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string whole;
    for (const std::string& piece : c.pieces) whole += piece;
    const std::string container = sealed_in_pieces(c.pieces);
    // Splitting at any byte, with empty pieces or with none, gives the same size rule and the same
    // text back.
    EXPECT_EQ(container.size(), whole.size() + 28);
    EXPECT_EQ(decrypt_data(container).value(), whole);
  }
  EXPECT_NE(sealed_in_pieces({"same"}).substr(0, 12), sealed_in_pieces({"same"}).substr(0, 12)) << "fresh nonces";
}

TEST_F(ContainerTest, ASealerTakesNothingAfterItsTagOrAFailure) {
  Result<ContainerSealer> done = ContainerSealer::start();
  ASSERT_TRUE(done.ok());
  // After finish has produced the tag, every later call fails.
  ASSERT_TRUE(done->finish().ok());
  EXPECT_EQ(done->seal("more").error(), "Encryption failure: Error");
  EXPECT_EQ(done->finish().error(), "Encryption failure: Error");

  // Past the cipher's limit, refused before a byte is read.
  const std::size_t limit = std::size_t{1} << 36;
  const std::size_t span = limit + 64;
  // This only reserves address space; the pages are readable but the sealer must refuse before
  // touching them.
  void* area = ::mmap(nullptr, span, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (area == MAP_FAILED) GTEST_SKIP() << "cannot reserve address space";
  Result<ContainerSealer> big = ContainerSealer::start();
  ASSERT_TRUE(big.ok());
  // With 1 byte already sealed, adding 2^36 bytes makes 2^36 + 1, one past the limit. That seal
  // fails, and so does every later call.
  ASSERT_TRUE(big->seal("x").ok());
  EXPECT_EQ(big->seal(std::string_view(static_cast<const char*>(area), limit)).error(), "Encryption failure: Error");
  EXPECT_EQ(big->seal("y").error(), "Encryption failure: Error");
  EXPECT_EQ(big->finish().error(), "Encryption failure: Error");
  ::munmap(area, span);
}

TEST_F(ContainerTest, EmptyTextSealsToBareNonceAndTag) {
  Result<std::string> sealed = encrypt_data("");
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(sealed->size(), 28u);
  Result<std::string> opened = decrypt_data(*sealed);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(*opened, "");
}

TEST_F(ContainerTest, ShortContainers) {
  const struct {
    std::size_t size;
    const char* error;
  } cases[] = {{0, kTooShort}, {11, kTooShort}, {12, kAltered}, {27, kAltered}};
  for (const auto& c : cases) {
    Result<std::string> opened = decrypt_data(std::string(c.size, '\x01'));
    ASSERT_FALSE(opened.ok()) << c.size;
    EXPECT_EQ(opened.error(), c.error) << c.size;
  }
}

TEST_F(ContainerTest, AnySingleAlteredByteIsRefused) {
  const Result<std::string> sealed = encrypt_data("tavin");
  ASSERT_TRUE(sealed.ok());
  for (std::size_t i = 0; i < sealed->size(); ++i) {
    // Flipping the lowest and highest bit of every byte, nonce and tag included, must always give
    // the altered error.
    for (unsigned char flip : {0x01, 0x80}) {
      std::string altered = *sealed;
      altered[i] = static_cast<char>(altered[i] ^ flip);
      Result<std::string> opened = decrypt_data(altered);
      ASSERT_FALSE(opened.ok()) << "byte " << i;
      EXPECT_EQ(opened.error(), kAltered) << "byte " << i;
    }
  }
  // A cut or lengthened container is altered too.
  EXPECT_EQ(decrypt_data(sealed->substr(0, sealed->size() - 1)).error(), kAltered);
  EXPECT_EQ(decrypt_data(*sealed + "x").error(), kAltered);
}

TEST_F(ContainerTest, ContainerOpensOnlyUnderItsKey) {
  ::setenv("TAVIN_ENCRYPTION_KEY", "abc", 1);
  const Result<std::string> sealed = encrypt_data("secret rows");
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(decrypt_data(*sealed).value(), "secret rows");

  ::setenv("TAVIN_ENCRYPTION_KEY", "abd", 1);
  // Keys differing in one character must not open each other's containers, and unsetting the
  // variable falls back to the default key, which differs too.
  EXPECT_EQ(decrypt_data(*sealed).error(), kAltered);
  ::unsetenv("TAVIN_ENCRYPTION_KEY");  // the default key setting now
  EXPECT_EQ(decrypt_data(*sealed).error(), kAltered);

  // The three-byte value is the key "abc" and 29 zero bytes, used as it is.
  ::setenv("TAVIN_ENCRYPTION_KEY", "abc", 1);
  EXPECT_EQ(decrypt_data(seal_raw(key_of("abc"), "same key")).value(), "same key");
}

TEST_F(ContainerTest, AuthenticPlaintextThatIsNotUtf8) {
  const struct {
    std::string bytes;
    std::string description;
  } cases[] = {
      {"ab\xff" "cd", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xe2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"ok \xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 3"},  // a surrogate
      {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},         // overlong
      {"abc\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 3"},
  };
  ::unsetenv("TAVIN_ENCRYPTION_KEY");
  for (const auto& c : cases) {
    Result<std::string> opened = decrypt_data(seal_raw(get_encryption_key(), c.bytes));
    ASSERT_FALSE(opened.ok()) << c.description;
    // The text authenticates but is not valid UTF-8. The error gives the bad sequence's length and
    // starting byte index, or reports an incomplete sequence at the end.
    EXPECT_EQ(opened.error(), "String parsing failure: " + c.description);
  }
}

// The size limits are checked before a byte is read or a buffer allocated,
// so a huge reserved but untouched mapping is enough to reach them.
TEST_F(ContainerTest, RefusesTextsBeyondTheCipherLimit) {
  const std::size_t limit = std::size_t{1} << 36;
  const std::size_t span = limit + 64;
  void* area = ::mmap(nullptr, span, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (area == MAP_FAILED) GTEST_SKIP() << "cannot reserve address space";
  const char* bytes = static_cast<const char*>(area);
  // Text one byte over 2^36 is refused.
  EXPECT_EQ(encrypt_data(std::string_view(bytes, limit + 1)).error(), "Encryption failure: Error");
  // A container whose body is longer than the limit allows is reported as altered without being
  // read.
  EXPECT_EQ(decrypt_data(std::string_view(bytes, 12 + limit + 16 + 1 + 16)).error(), kAltered);
  ::munmap(area, span);
}

// Each check runs in a fresh process, where no default key setting exists:
// the short-container check must come before the key is wanted, and wanting
// the key then ends the process with a clear message.
TEST(ContainerStartupTest, ShortCheckComesBeforeTheKey) {
  // The threadsafe style runs each death test in a newly started process, so no default key has
  // been installed there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An 11-byte input must be refused as too short before the key is needed, and the child reports
  // this through its exit code.
  EXPECT_EXIT(
      {
        ::unsetenv("TAVIN_ENCRYPTION_KEY");
        Result<std::string> opened = decrypt_data(std::string(11, 'x'));
        ::_exit(!opened.ok() && opened.error() == kTooShort ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Twelve bytes pass the length check, so the key is needed. With neither the variable nor a
  // default key set, the process must end with this message.
  EXPECT_DEATH(
      {
        ::unsetenv("TAVIN_ENCRYPTION_KEY");
        (void)decrypt_data(std::string(12, 'x'));
      },
      "default key setting was never loaded");
}

}  // namespace
}  // namespace tavin
