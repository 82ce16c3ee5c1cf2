/*
 * Writes the account types as compact JSON, escaping strings through append_json_string. The list
 * form joins one-account texts with commas, and the moving SetupResult form reuses the message's
 * buffer when it can.
 */
#include "accounts/user.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/json_string.h"

namespace tavin {

std::string to_json(const UserSummary& summary) {
  std::string out = "{\"username\":";
  append_json_string(out, summary.username);
  out += ",\"role\":";
  append_json_string(out, summary.role);
  out += '}';
  return out;
}

std::string to_json(const std::vector<UserSummary>& summaries) {
  std::string out = "[";
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    if (i) out += ',';
    out += to_json(summaries[i]);
  }
  out += ']';
  return out;
}

std::string to_json(const SetupResult& result) {
  std::string out = result.success ? "{\"success\":true,\"message\":" : "{\"success\":false,\"message\":";
  append_json_string(out, result.message);
  out += '}';
  return out;
}

std::string to_json(SetupResult&& result) {
  const std::string_view head = result.success ? "{\"success\":true,\"message\":\"" : "{\"success\":false,\"message\":\"";
  std::string& text = result.message;
  const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    // A quote, backslash or control byte would need escaping, which the in-place path does not
    // write.
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
  // With success true the head is 27 bytes, so "Done" needs capacity 33; a short buffer falls to
  // the copying form.
  if (plain && text.capacity() >= text.size() + head.size() + 2) {
    // Within the buffer's room: no memory is needed.
    text.insert(0, head);
    text += "\"}";
    return std::move(text);
  }
  return to_json(std::as_const(result));
}

}  // namespace tavin
