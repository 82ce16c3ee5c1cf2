#include "accounts/user.h"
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

}  // namespace tavin
