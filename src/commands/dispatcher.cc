#include "commands/dispatcher.h"

#include <charconv>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <system_error>

#include "base/result.h"
#include "base/text.h"

namespace tavin {
namespace {

using nlohmann::json;

// A text the way the JSON reader quotes it in its messages: in quotation
// marks, with quotation marks, reverse solidus and control characters
// escaped.
std::string quoted_for_message(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = 1;
    const char32_t cp = decode_utf8(text, pos, length);
    switch (cp) {
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) {
          out += "\\u{";
          if (cp >= 0x10) out += kHex[cp >> 4];
          out += kHex[cp & 0xf];
          out += '}';
        } else {
          append_utf8(out, cp);
        }
    }
    pos += length;
  }
  out += '"';
  return out;
}

// A floating-point number written out without an exponent from its
// shortest round-trip digits, always with a decimal point: 2.0 reads `2.0`,
// 1e3 reads `1000.0`, 2^64 reads `18446744073709552000.0`.
std::string float_for_message(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return std::to_string(value);
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = text.find('e');
  if (e == std::string_view::npos) return std::string(text);  // inf or nan
  std::string out;
  std::string_view mantissa = text.substr(0, e);
  if (!mantissa.empty() && mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
  // digits d0.d1d2... times 10^exponent
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// What was found, as the messages describe it.
std::string describe_found(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::string:
      return "string " + quoted_for_message(value.get_ref<const std::string&>());
    case json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float:
      return "floating point `" + float_for_message(value.get<double>()) + "`";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "byte array";
    case json::value_t::discarded:
      break;
  }
  return "unit value";
}

std::string invalid_type(const json& value, std::string_view expected) {
  return "invalid type: " + describe_found(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const json& value, std::string_view expected) {
  return "invalid value: " + describe_found(value) + ", expected " + std::string(expected);
}

// One JSON argument of the given kind, or the reader's text for the mismatch.
Result<ArgValue> take_json_arg(const json& value, ParamKind kind) {
  switch (kind) {
    case ParamKind::kText:
      if (!value.is_string()) return make_error(invalid_type(value, "a string"));
      return ArgValue(value.get<std::string>());
    case ParamKind::kU64:
      if (value.is_number_unsigned()) return ArgValue(value.get<std::uint64_t>());
      if (value.is_number_integer()) {
        const std::int64_t n = value.get<std::int64_t>();
        if (n < 0) return make_error(invalid_value(value, "u64"));
        return ArgValue(static_cast<std::uint64_t>(n));
      }
      return make_error(invalid_type(value, "u64"));
    case ParamKind::kI32: {
      constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
      constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
      if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(kMax)) {
          return make_error(invalid_value(value, "i32"));
        }
        return ArgValue(static_cast<std::int32_t>(value.get<std::uint64_t>()));
      }
      if (value.is_number_integer()) {
        const std::int64_t n = value.get<std::int64_t>();
        if (n < kMin || n > kMax) return make_error(invalid_value(value, "i32"));
        return ArgValue(static_cast<std::int32_t>(n));
      }
      return make_error(invalid_type(value, "i32"));
    }
    case ParamKind::kState:
    case ParamKind::kApp:
    case ParamKind::kWindow:
    case ParamKind::kActingUser:
      break;
  }
  return make_error("internal error: parameter kind is supplied by the host");
}

std::string invalid_args(std::string_view name, std::string_view key, std::string_view detail) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += name;
  out += "`: ";
  out += detail;
  return out;
}

std::string missing_key(std::string_view name, std::string_view key) {
  std::string detail = "command ";
  detail += name;
  detail += " missing required key ";
  detail += key;
  return invalid_args(name, key, detail);
}

}  // namespace

std::optional<CommandReply> dispatch_command(CommandContext& context, std::string_view name, const json& args,
                                             std::span<const CommandSpec> table) {
  const CommandSpec* spec = find_command_row(name, table);
  if (!spec) return std::nullopt;

  // The argument step: in table order, stopping at the first bad parameter,
  // before the role guard and the body (and so before any lock).
  std::vector<ArgValue> values;
  values.reserve(spec->params.size());
  ActingUser* acting = nullptr;
  for (const ParamSpec& p : spec->params) {
    switch (p.kind) {
      case ParamKind::kState:
        values.emplace_back(&context.state);
        continue;
      case ParamKind::kApp:
        values.emplace_back(&context.app);
        continue;
      case ParamKind::kWindow:
        values.emplace_back(&context.window);
        continue;
      case ParamKind::kActingUser:
        acting = &std::get<ActingUser>(values.emplace_back(ActingUser{}));
        continue;
      case ParamKind::kText:
      case ParamKind::kU64:
      case ParamKind::kI32:
        break;
    }
    if (!args.is_object()) return CommandReply{false, missing_key(spec->name, p.key)};
    const auto found = args.find(p.key);
    if (found == args.end()) return CommandReply{false, missing_key(spec->name, p.key)};
    Result<ArgValue> value = take_json_arg(*found, p.kind);
    if (!value.ok()) return CommandReply{false, invalid_args(spec->name, p.key, value.error())};
    values.push_back(std::move(value).value());
  }
  // The role guard: who may run the command is part of its row.
  if (spec->roles) {
    Result<std::string> who = require_role(context.state.session, *spec->roles);
    if (!who.ok()) return CommandReply{false, who.error()};
    if (acting) acting->username = std::move(who).value();
  }
  // Bodies answer errors as values; a throw is a fault in a body. It must not
  // unwind into the window host's event loop, and the page still gets an
  // answer (a lock held at the throw has marked itself unusable).
  try {
    return spec->body(values);
  } catch (const std::exception& error) {
    return CommandReply{false, "Internal error in " + std::string(spec->name) + ": " + error.what()};
  } catch (...) {
    return CommandReply{false, "Internal error in " + std::string(spec->name)};
  }
}

std::optional<CommandReply> dispatch_command(CommandContext& context, std::string_view name, const json& args) {
  return dispatch_command(context, name, args, command_table());
}

std::string command_not_found_text(std::string_view name) {
  std::string out = "Command ";
  out += name;
  out += " not found";
  return out;
}

CommandReply handle_bridge_message(CommandContext& context, std::string_view message) {
  static constexpr std::string_view kMalformed = R"(Malformed command message: expected {"cmd": name, "args": object})";
  json parsed = json::parse(message.begin(), message.end(), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return {false, std::string(kMalformed)};
  const auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string()) return {false, std::string(kMalformed)};
  const std::string& name = cmd->get_ref<const std::string&>();
  // The bridge leaves "args" out when the page passed none.
  static const json kNoArgs = json::object();
  const auto args = parsed.find("args");
  const json& arguments = args == parsed.end() ? kNoArgs : *args;
  std::optional<CommandReply> reply = dispatch_command(context, name, arguments);
  if (!reply) return {false, command_not_found_text(name)};
  return std::move(*reply);
}

}  // namespace tavin
