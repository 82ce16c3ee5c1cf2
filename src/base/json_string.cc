#include "base/json_string.h"

namespace tavin {

void append_json_string(std::string& out, std::string_view text) {
  // Sized to the need: the string's own capacity grows geometrically, so
  // appending many strings to one buffer stays linear.
  const auto room = [&out](char* at, std::size_t n) {
    const std::size_t used = static_cast<std::size_t>(at - out.data());
    if (out.size() - used < n) out.resize(used + n);
    return out.data() + used;
  };
  char* const start = out.data() + out.size();
  char* const stop = json_string::write_string<json_string::Quoting::kText>(start, text, room);
  out.resize(static_cast<std::size_t>(stop - out.data()));
}

}  // namespace tavin
