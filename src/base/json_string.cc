#include "base/json_string.h"

#include "base/utf8.h"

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

namespace {

void append_u_escape(std::string& out, char32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char escape[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF],
                          kHex[unit & 0xF]};
  out.append(escape, 6);
}

}  // namespace

void append_json_string_ascii(std::string& out, std::string_view text) {
  out += '"';
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    // A run that needs nothing is copied whole.
    const char* run = p;
    while (run != end && static_cast<unsigned char>(*run) < 0x80 && !json_string::kEscape[static_cast<unsigned char>(*run)]) {
      ++run;
    }
    out.append(p, static_cast<std::size_t>(run - p));
    p = run;
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      char escape[6];
      const char* const stop = json_string::write_escape<json_string::Quoting::kText>(escape, c);
      out.append(escape, static_cast<std::size_t>(stop - escape));
      ++p;
      continue;
    }
    // A malformed sequence reads as U+FFFD, one byte at a time.
    std::size_t length = 1;
    const char32_t cp = decode_utf8(std::string_view(p, static_cast<std::size_t>(end - p)), 0, length);
    if (cp > 0xFFFF) {
      const char32_t v = cp - 0x10000;
      append_u_escape(out, 0xD800 + (v >> 10));
      append_u_escape(out, 0xDC00 + (v & 0x3FF));
    } else {
      append_u_escape(out, cp);
    }
    p += length;
  }
  out += '"';
}

}  // namespace tavin
