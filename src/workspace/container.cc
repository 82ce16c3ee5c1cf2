#include "workspace/container.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <memory>
#include <string>

#include "base/utf8.h"
#include "workspace/file_key.h"

namespace tavin {
namespace {

constexpr std::size_t kNonceLength = 12;
constexpr std::size_t kTagLength = 16;
// GCM cannot seal more than this under one nonce.
constexpr std::uint64_t kMaxPlaintext = std::uint64_t{1} << 36;
constexpr std::uint64_t kMaxCiphertext = kMaxPlaintext + 16;
// EVP takes int lengths; larger texts go through in pieces.
constexpr std::size_t kChunk = std::size_t{1} << 30;

constexpr std::string_view kEncryptFailure = "Encryption failure: Error";
constexpr std::string_view kDecryptFailure = "Decryption failure (Invalid key or altered file): Error";
constexpr std::string_view kTooShort = "Corrupted file: Payload too short to contain unique nonce.";

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// The key lives in this object only while one operation runs.
class ScopedKey {
 public:
  ScopedKey() : key_(get_encryption_key()) {}
  ~ScopedKey() { OPENSSL_cleanse(key_.data(), key_.size()); }
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;
  const unsigned char* data() const { return key_.data(); }

 private:
  FileKey key_;
};

// Describes the ill-formed sequence at `pos`: how many bytes belong to it
// before the decoder had to give up, or that the text ends inside it.
std::string describe_invalid_utf8(std::string_view bytes, std::size_t pos) {
  const Utf8Sequence seq = read_utf8_sequence(bytes.data() + pos, bytes.data() + bytes.size());
  if (seq.cut) return "incomplete utf-8 byte sequence from index " + std::to_string(pos);
  return "invalid utf-8 sequence of " + std::to_string(seq.length) + " bytes from index " + std::to_string(pos);
}

// Runs the cipher over `in` into `out` (same length) in int-sized pieces.
bool run_cipher(EVP_CIPHER_CTX* ctx, bool encrypt, const unsigned char* in, std::size_t size,
                unsigned char* out) {
  std::size_t done = 0;
  while (done < size) {
    const std::size_t piece = std::min(kChunk, size - done);
    int written = 0;
    const int ok = encrypt ? EVP_EncryptUpdate(ctx, out + done, &written, in + done, static_cast<int>(piece))
                           : EVP_DecryptUpdate(ctx, out + done, &written, in + done, static_cast<int>(piece));
    if (ok != 1 || static_cast<std::size_t>(written) != piece) return false;
    done += piece;
  }
  return true;
}

}  // namespace

Result<std::string> encrypt_data(std::string_view plaintext) {
  if (plaintext.size() > kMaxPlaintext) return make_error(kEncryptFailure);
  const ScopedKey key;

  std::string container(kNonceLength + plaintext.size() + kTagLength, '\0');
  auto* out = reinterpret_cast<unsigned char*>(container.data());
  if (RAND_bytes(out, kNonceLength) != 1) return make_error(kEncryptFailure);

  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out) != 1) {
    return make_error(kEncryptFailure);
  }
  if (!run_cipher(ctx.get(), true, reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
                  out + kNonceLength)) {
    return make_error(kEncryptFailure);
  }
  int final_length = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), out + kNonceLength + plaintext.size(), &final_length) != 1 ||
      final_length != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLength),
                          out + kNonceLength + plaintext.size()) != 1) {
    return make_error(kEncryptFailure);
  }
  return container;
}

struct ContainerSealer::State {
  CipherContext ctx;
  unsigned char nonce[kNonceLength];
  bool nonce_given = false;
  bool failed = false;
  std::uint64_t sealed = 0;
  // Never zero-filled: every byte handed out was written just before.
  std::unique_ptr<unsigned char[]> buffer;
  std::size_t capacity = 0;

  // Room for `n` bytes after the nonce.
  unsigned char* room_for(std::size_t n) {
    if (kNonceLength + n > capacity) {
      capacity = kNonceLength + n;
      buffer = std::make_unique_for_overwrite<unsigned char[]>(capacity);
    }
    return buffer.get();
  }

  // Puts the nonce ahead of the next bytes the first time; answers where
  // those bytes go.
  unsigned char* start_of_output(std::size_t n, std::size_t& head) {
    unsigned char* out = room_for(n);
    head = 0;
    if (!nonce_given) {
      std::copy(std::begin(nonce), std::end(nonce), out);
      head = kNonceLength;
      nonce_given = true;
    }
    return out + head;
  }
};

ContainerSealer::ContainerSealer(std::unique_ptr<State> state) : state_(std::move(state)) {}
ContainerSealer::ContainerSealer(ContainerSealer&&) noexcept = default;
ContainerSealer& ContainerSealer::operator=(ContainerSealer&&) noexcept = default;
ContainerSealer::~ContainerSealer() = default;

Result<ContainerSealer> ContainerSealer::start() {
  const ScopedKey key;
  auto state = std::make_unique<State>();
  if (RAND_bytes(state->nonce, kNonceLength) != 1) return make_error(kEncryptFailure);
  state->ctx.reset(EVP_CIPHER_CTX_new());
  if (!state->ctx ||
      EVP_EncryptInit_ex(state->ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), state->nonce) != 1) {
    return make_error(kEncryptFailure);
  }
  return ContainerSealer(std::move(state));
}

Result<std::string_view> ContainerSealer::seal(std::string_view plaintext) {
  State& s = *state_;
  if (s.failed || plaintext.size() > kMaxPlaintext - s.sealed) {
    s.failed = true;
    return make_error(kEncryptFailure);
  }
  std::size_t head = 0;
  unsigned char* out = s.start_of_output(plaintext.size(), head);
  if (!run_cipher(s.ctx.get(), true, reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
                  out)) {
    s.failed = true;
    return make_error(kEncryptFailure);
  }
  s.sealed += plaintext.size();
  return std::string_view(reinterpret_cast<const char*>(s.buffer.get()), head + plaintext.size());
}

Result<std::string_view> ContainerSealer::finish() {
  State& s = *state_;
  if (s.failed) return make_error(kEncryptFailure);
  s.failed = true;  // nothing may follow the tag
  std::size_t head = 0;
  unsigned char* out = s.start_of_output(kTagLength, head);
  int final_length = 0;
  if (EVP_EncryptFinal_ex(s.ctx.get(), out, &final_length) != 1 || final_length != 0 ||
      EVP_CIPHER_CTX_ctrl(s.ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLength), out) != 1) {
    return make_error(kEncryptFailure);
  }
  return std::string_view(reinterpret_cast<const char*>(s.buffer.get()), head + kTagLength);
}

Result<std::string> decrypt_data(std::string_view container) {
  // Sizes no container can have are refused before anything is copied.
  if (container.size() < kNonceLength) return make_error(ErrorKind::kInvalid, kTooShort);
  const std::size_t rest = container.size() - kNonceLength;
  if (rest < kTagLength || rest - kTagLength > kMaxCiphertext) {
    const ScopedKey key;  // the key is wanted for every container that is not too short
    return make_error(ErrorKind::kInvalid, kDecryptFailure);
  }
  return decrypt_data_in_place(std::string(container));
}

Result<std::string> decrypt_data_in_place(std::string&& container) {
  // The ciphertext turns into the plaintext where it stands, so opening a
  // file never holds two buffers of its size.
  std::string bytes = std::move(container);
  if (bytes.size() < kNonceLength) return make_error(ErrorKind::kInvalid, kTooShort);
  const ScopedKey key;

  auto* in = reinterpret_cast<unsigned char*>(bytes.data());
  const std::size_t rest = bytes.size() - kNonceLength;
  if (rest < kTagLength) return make_error(ErrorKind::kInvalid, kDecryptFailure);
  const std::size_t cipher_length = rest - kTagLength;
  if (cipher_length > kMaxCiphertext) return make_error(ErrorKind::kInvalid, kDecryptFailure);
  const unsigned char* nonce = in;
  unsigned char* text = in + kNonceLength;
  unsigned char* tag = text + cipher_length;

  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLength), tag) != 1) {
    return make_error(ErrorKind::kInvalid, kDecryptFailure);
  }

  // The plaintext stays in this buffer until the tag has matched; on any
  // failure it is wiped and never handed out.
  const auto reject = [&]() -> Result<std::string> {
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return make_error(ErrorKind::kInvalid, kDecryptFailure);
  };
  if (!run_cipher(ctx.get(), false, text, cipher_length, text)) return reject();
  int final_length = 0;
  // The tag is compared here, in constant time.
  if (EVP_DecryptFinal_ex(ctx.get(), text + cipher_length, &final_length) != 1 || final_length != 0) {
    return reject();
  }
  bytes.resize(kNonceLength + cipher_length);
  bytes.erase(0, kNonceLength);

  const std::size_t bad = first_invalid_utf8(bytes);
  if (bad != std::string_view::npos) {
    std::string description = describe_invalid_utf8(bytes, bad);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return make_error(ErrorKind::kInvalid, "String parsing failure: " + description);
  }
  return bytes;
}

}  // namespace tavin
