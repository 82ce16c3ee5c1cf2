// The encrypted container: 12-byte nonce, AES-256-GCM ciphertext, 16-byte
// tag, no associated data. Workspace files and the account store use it.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace tavin {

// Seals `plaintext` under get_encryption_key() with a fresh random nonce.
Result<std::string> encrypt_data(std::string_view plaintext);

// Opens a container; no plaintext is answered unless the tag verified.
Result<std::string> decrypt_data(std::string_view container);

// The same, turning the container's own bytes into the plaintext: a file
// being opened is never held twice.
Result<std::string> decrypt_data_in_place(std::string&& container);

}  // namespace tavin
