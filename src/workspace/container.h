// The encrypted container: 12-byte nonce, AES-256-GCM ciphertext, 16-byte
// tag, no associated data. Workspace files and the account store use it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tavin {

// Seals `plaintext` under get_encryption_key() with a fresh random nonce.
Result<std::string> encrypt_data(std::string_view plaintext);

// Seals a plaintext that arrives piece by piece into the very container
// encrypt_data makes of the whole, handing the container on as it is made:
// the nonce ahead of the first piece's ciphertext, the tag at the end. A
// save thus never holds the plaintext or the container whole. After any
// failure every call fails.
class ContainerSealer {
 public:
  // Takes the key and a fresh nonce and readies the cipher; the key is
  // wiped again before this returns.
  static Result<ContainerSealer> start();

  ContainerSealer(ContainerSealer&&) noexcept;
  ContainerSealer& operator=(ContainerSealer&&) noexcept;
  ~ContainerSealer();

  // The container's bytes for the next `plaintext`, valid until the next
  // call. The buffer behind them grows to the largest piece and is reused.
  Result<std::string_view> seal(std::string_view plaintext);
  // The container's last bytes: the tag (after the nonce when nothing was
  // sealed).
  Result<std::string_view> finish();

 private:
  struct State;
  explicit ContainerSealer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Opens a container; no plaintext is answered unless the tag verified.
Result<std::string> decrypt_data(std::string_view container);

// The same, turning the container's own bytes into the plaintext: a file
// being opened is never held twice.
Result<std::string> decrypt_data_in_place(std::string&& container);

}  // namespace tavin
