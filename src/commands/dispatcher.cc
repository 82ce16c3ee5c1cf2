#include "commands/dispatcher.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <limits>
#include <string>

#include "base/json_found.h"
#include "base/result.h"

namespace tavin {
namespace {

using nlohmann::json;

// What was found, as the messages describe it.
std::string describe_found(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return std::string(kFoundNull);
    case json::value_t::boolean:
      return found_boolean(value.get<bool>());
    case json::value_t::string:
      return found_string(value.get_ref<const std::string&>());
    case json::value_t::number_integer:
      return found_integer(value.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return found_unsigned(value.get<std::uint64_t>());
    case json::value_t::number_float:
      return found_float(value.get<double>());
    case json::value_t::array:
      return std::string(kFoundSequence);
    case json::value_t::object:
      return std::string(kFoundMap);
    case json::value_t::binary:
      return "byte array";
    case json::value_t::discarded:
      break;
  }
  return "unit value";
}

std::string invalid_type(const json& value, std::string_view expected) {
  return invalid_type_text(describe_found(value), expected);
}

std::string invalid_value(const json& value, std::string_view expected) {
  return invalid_value_text(describe_found(value), expected);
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
    case ParamKind::kOptText:
    case ParamKind::kOptU64: {
      if (value.is_null()) {
        if (kind == ParamKind::kOptText) return ArgValue(std::optional<std::string>());
        return ArgValue(std::optional<std::uint64_t>());
      }
      Result<ArgValue> taken = take_json_arg(value, kind == ParamKind::kOptText ? ParamKind::kText : ParamKind::kU64);
      if (!taken.ok()) return taken;
      if (kind == ParamKind::kOptText) {
        return ArgValue(std::optional<std::string>(std::move(std::get<std::string>(*taken))));
      }
      return ArgValue(std::optional<std::uint64_t>(std::get<std::uint64_t>(*taken)));
    }
    case ParamKind::kState:
    case ParamKind::kApp:
    case ParamKind::kWindow:
    case ParamKind::kActingUser:
    case ParamKind::kPageCopy:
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

// The dispatcher over arguments already parsed.
std::optional<CommandReply> dispatch_parsed(CommandContext& context, std::string_view name, const json& args,
                                            std::span<const CommandSpec> table) {
  const CommandSpec* spec = find_command_row(name, table);
  if (!spec) return std::nullopt;

  // The argument step: in table order, stopping at the first bad parameter,
  // before the role guard and the body (and so before any lock).
  std::vector<ArgValue> values;
  // Reserved whole, so that the acting user's slot stays where it was put
  // until the guard fills it in.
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
      case ParamKind::kPageCopy:
        values.emplace_back(context.page);
        continue;
      case ParamKind::kText:
      case ParamKind::kU64:
      case ParamKind::kI32:
      case ParamKind::kOptText:
      case ParamKind::kOptU64:
        break;
    }
    const bool optional = p.kind == ParamKind::kOptText || p.kind == ParamKind::kOptU64;
    const auto found = args.is_object() ? args.find(p.key) : args.end();
    if (!args.is_object() || found == args.end()) {
      if (!optional) return CommandReply{false, missing_key(spec->name, p.key)};
      if (p.kind == ParamKind::kOptText) {
        values.emplace_back(std::optional<std::string>());
      } else {
        values.emplace_back(std::optional<std::uint64_t>());
      }
      continue;
    }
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

}  // namespace

std::optional<CommandReply> dispatch_command(CommandContext& context, std::string_view name,
                                             std::string_view args_json, std::span<const CommandSpec> table) {
  // A text that does not parse is a discarded value, which is no object.
  const json args = json::parse(args_json.begin(), args_json.end(), nullptr, /*allow_exceptions=*/false);
  return dispatch_parsed(context, name, args, table);
}

std::optional<CommandReply> dispatch_command(CommandContext& context, std::string_view name,
                                             std::string_view args_json) {
  return dispatch_command(context, name, args_json, command_table());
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
  CommandContext with_page = context;
  with_page.page = PageCopy{};
  if (const auto generation = parsed.find("generation");
      generation != parsed.end() && generation->is_number_unsigned()) {
    with_page.page.generation = generation->get<std::uint64_t>();
  }
  // A view is taken whole or not at all: a member of the wrong kind makes
  // it none.
  if (const auto view = parsed.find("view"); view != parsed.end() && view->is_object()) {
    PageView asked;
    bool whole = true;
    if (const auto table = view->find("table"); table != view->end()) {
      whole = whole && table->is_string();
      if (table->is_string()) asked.table = table->get<std::string>();
    }
    if (const auto search = view->find("search"); search != view->end()) {
      whole = whole && search->is_string();
      if (search->is_string()) asked.search = search->get<std::string>();
    }
    if (const auto limit = view->find("limit"); limit != view->end()) {
      whole = whole && limit->is_number_unsigned();
      if (limit->is_number_unsigned()) asked.limit = limit->get<std::uint64_t>();
    }
    if (whole) with_page.page.view = std::move(asked);
  }
  // The bridge leaves "args" out when the page passed none.
  static const json kNoArgs = json::object();
  const auto args = parsed.find("args");
  const json& arguments = args == parsed.end() ? kNoArgs : *args;
  std::optional<CommandReply> reply = dispatch_parsed(with_page, name, arguments, command_table());
  if (!reply) return {false, command_not_found_text(name)};
  return std::move(*reply);
}

}  // namespace tavin
