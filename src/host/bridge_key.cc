/*
 * Makes a bridge key from the system's random source, splices it quoted into the transport
 * script's single placeholder, and strips it off posted messages; the host uses one key for both.
 */
#include "host/bridge_key.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>

#include "base/file_io.h"

namespace tavin::host {

Result<std::string> new_bridge_key() {
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may fill fewer bytes than asked or be interrupted by a signal (EINTR); the loop
    // carries on from `got`.
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error("the system's random source failed: " + os_error_text(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string key;
  // High nibble first: byte 0xa7 gives "a7", so 32 bytes give 64 digits.
  for (unsigned char b : bytes) {
    key += kDigits[b >> 4];
    key += kDigits[b & 0xf];
  }
  return key;
}

Result<std::string> bridge_transport_script(std::string_view source, std::string_view key) {
  const std::size_t at = source.find(kBridgeKeyPlaceholder);
  if (at == std::string_view::npos ||
      source.find(kBridgeKeyPlaceholder, at + kBridgeKeyPlaceholder.size()) != std::string_view::npos) {
    return make_error("the bridge transport script has no single place for its key");
  }
  std::string script(source.substr(0, at));
  script += '\'';
  script += key;
  script += '\'';
  script += source.substr(at + kBridgeKeyPlaceholder.size());
  return script;
}

std::optional<std::string_view> unwrap_bridge_message(std::string_view posted, std::string_view key) {
  // The key must lead, followed by a newline; an empty key matches nothing.
  if (key.empty() || posted.size() <= key.size() || posted[key.size()] != '\n') return std::nullopt;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < key.size(); ++i) {
    difference |= static_cast<unsigned char>(posted[i] ^ key[i]);
  }
  if (difference != 0) return std::nullopt;
  return posted.substr(key.size() + 1);
}

}  // namespace tavin::host
