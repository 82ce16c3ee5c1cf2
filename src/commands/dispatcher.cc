#include "commands/dispatcher.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <exception>
#include <limits>
#include <map>
#include <new>
#include <string>

#include "base/json_found.h"
#include "base/large_buffer.h"
#include "base/poison_lock.h"
#include "base/result.h"
#include "commands/out_of_memory.h"

namespace tavin {
namespace {

using nlohmann::json;

// One JSON value as the argument step reads it: its kind and, for a scalar,
// the value. Arrays and objects are known by their kind alone: no argument
// takes one, and their content only costs memory.
struct FoundValue {
  enum class Kind { kNull, kBoolean, kString, kInteger, kUnsigned, kFloat, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double number = 0;
  std::string text;
};

// A JSON object's members, one level deep, the last of a repeated key
// standing as the JSON reader has it; `is_object` false for any other value.
struct FlatObject {
  bool is_object = false;
  std::map<std::string, FoundValue, std::less<>> members;
};

// Reads a JSON text without building its tree: the top value's members,
// and with `inner_key` the members of the object that member holds (a
// message's "args"). A large or deep value is never held whole, so no
// tree of it is left to destroy, which itself would need memory (the JSON
// library flattens a tree onto a heap stack to destroy it, and ends the
// process when that fails).
class FlatReader {
 public:
  explicit FlatReader(std::string_view inner_key = {}, std::string_view second_key = {})
      : inner_key_(inner_key), second_key_(second_key) {}

  FlatObject top;
  bool inner_seen = false;
  FlatObject inner;
  // The members of the object under `second_key` (a message's "view").
  FlatObject second;

  bool null() { return scalar(FoundValue{}); }
  bool boolean(bool value) {
    FoundValue found;
    found.kind = FoundValue::Kind::kBoolean;
    found.boolean = value;
    return scalar(std::move(found));
  }
  bool number_integer(json::number_integer_t value) {
    FoundValue found;
    found.kind = FoundValue::Kind::kInteger;
    found.integer = value;
    return scalar(std::move(found));
  }
  bool number_unsigned(json::number_unsigned_t value) {
    FoundValue found;
    found.kind = FoundValue::Kind::kUnsigned;
    found.unsigned_integer = value;
    return scalar(std::move(found));
  }
  bool number_float(json::number_float_t value, const json::string_t&) {
    FoundValue found;
    found.kind = FoundValue::Kind::kFloat;
    found.number = value;
    return scalar(std::move(found));
  }
  bool string(json::string_t& value) {
    // Only a string that is kept is taken; the others are dropped as read.
    if (!kept_here()) return true;
    FoundValue found;
    found.kind = FoundValue::Kind::kString;
    found.text = std::move(value);
    return scalar(std::move(found));
  }
  bool binary(json::binary_t&) { return true; }  // not in a JSON text
  bool start_object(std::size_t) { return open(FoundValue::Kind::kObject); }
  bool start_array(std::size_t) { return open(FoundValue::Kind::kArray); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& key) {
    if (depth_ == 1 && top.is_object) {
      top_key_ = std::move(key);
    } else if (depth_ == 2 && (in_inner_ || in_second_)) {
      inner_member_key_ = std::move(key);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // Whether a value starting now is one that is kept.
  bool kept_here() const {
    return depth_ == 0 || (depth_ == 1 && top.is_object) || (depth_ == 2 && (in_inner_ || in_second_));
  }

  void keep(FoundValue found, bool object_opens) {
    if (depth_ == 1 && top.is_object) {
      const bool is_inner = !inner_key_.empty() && top_key_ == inner_key_;
      const bool is_second = !second_key_.empty() && top_key_ == second_key_;
      top.members.insert_or_assign(top_key_, std::move(found));
      if (is_inner) {
        // A repeated key: the last value stands.
        inner_seen = true;
        inner = FlatObject{object_opens, {}};
        in_inner_ = object_opens;
      } else if (is_second) {
        second = FlatObject{object_opens, {}};
        in_second_ = object_opens;
      }
    } else if (depth_ == 2 && in_inner_) {
      inner.members.insert_or_assign(inner_member_key_, std::move(found));
    } else if (depth_ == 2 && in_second_) {
      second.members.insert_or_assign(inner_member_key_, std::move(found));
    }
  }

  bool scalar(FoundValue found) {
    if (depth_ == 0) return true;  // a top value that is no object
    if (kept_here()) keep(std::move(found), false);
    return true;
  }

  bool open(FoundValue::Kind kind) {
    if (depth_ == 0) {
      top.is_object = kind == FoundValue::Kind::kObject;
    } else if (kept_here()) {
      FoundValue found;
      found.kind = kind;
      keep(std::move(found), kind == FoundValue::Kind::kObject);
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 1) in_inner_ = in_second_ = false;
    return true;
  }

  std::string_view inner_key_;
  std::string_view second_key_;
  int depth_ = 0;
  bool in_inner_ = false;
  bool in_second_ = false;
  std::string top_key_;
  std::string inner_member_key_;
};

// Reads `text` with `reader`; false when it is no JSON text.
bool read_flat(std::string_view text, FlatReader& reader) {
  return json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json,
                         /*strict=*/true);
}

// What was found, as the messages describe it.
std::string describe_found(const FoundValue& value) {
  switch (value.kind) {
    case FoundValue::Kind::kNull:
      return std::string(kFoundNull);
    case FoundValue::Kind::kBoolean:
      return found_boolean(value.boolean);
    case FoundValue::Kind::kString:
      return found_string(value.text);
    case FoundValue::Kind::kInteger:
      return found_integer(value.integer);
    case FoundValue::Kind::kUnsigned:
      return found_unsigned(value.unsigned_integer);
    case FoundValue::Kind::kFloat:
      return found_float(value.number);
    case FoundValue::Kind::kArray:
      return std::string(kFoundSequence);
    case FoundValue::Kind::kObject:
      return std::string(kFoundMap);
  }
  return "unit value";
}

std::string invalid_type(const FoundValue& value, std::string_view expected) {
  return invalid_type_text(describe_found(value), expected);
}

std::string invalid_value(const FoundValue& value, std::string_view expected) {
  return invalid_value_text(describe_found(value), expected);
}

// One JSON argument of the given kind, or the reader's text for the
// mismatch. A text is taken over, not copied.
Result<ArgValue> take_json_arg(FoundValue& value, ParamKind kind) {
  using Kind = FoundValue::Kind;
  switch (kind) {
    case ParamKind::kText:
      if (value.kind != Kind::kString) return make_error(ErrorKind::kInvalid, invalid_type(value, "a string"));
      return ArgValue(std::move(value.text));
    case ParamKind::kU64:
      if (value.kind == Kind::kUnsigned) return ArgValue(value.unsigned_integer);
      if (value.kind == Kind::kInteger) {
        if (value.integer < 0) return make_error(ErrorKind::kInvalid, invalid_value(value, "u64"));
        return ArgValue(static_cast<std::uint64_t>(value.integer));
      }
      return make_error(ErrorKind::kInvalid, invalid_type(value, "u64"));
    case ParamKind::kI32: {
      constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
      constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
      if (value.kind == Kind::kUnsigned) {
        if (value.unsigned_integer > static_cast<std::uint64_t>(kMax)) {
          return make_error(ErrorKind::kInvalid, invalid_value(value, "i32"));
        }
        return ArgValue(static_cast<std::int32_t>(value.unsigned_integer));
      }
      if (value.kind == Kind::kInteger) {
        if (value.integer < kMin || value.integer > kMax) {
          return make_error(ErrorKind::kInvalid, invalid_value(value, "i32"));
        }
        return ArgValue(static_cast<std::int32_t>(value.integer));
      }
      return make_error(ErrorKind::kInvalid, invalid_type(value, "i32"));
    }
    case ParamKind::kOptText:
    case ParamKind::kOptU64: {
      if (value.kind == Kind::kNull) {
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

// What a command was doing, for its answer when memory ran out before it
// could answer in its own words.
std::string doing_text(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kDoing[] = {
      {"get_ui_data_command", "show the workspace"},
      {"select_db_command", "open the workspace"},
      {"browse_and_open_db_command", "open the workspace"},
      {"create_new_db_file_command", "create the workspace file"},
      {"verify_login_command", "sign in"},
      {"initialize_root_account_command", "create the root account"},
      {"get_all_users_command", "list the accounts"},
      {"save_user_command", "add the account"},
      {"reset_user_password_command", "reset the password"},
      {"update_user_role_command", "change the role"},
      {"delete_user_command", "delete the account"},
  };
  for (const auto& [command, doing] : kDoing) {
    if (command == name) return std::string(doing);
  }
  return "run " + std::string(name);
}

// The answer of a request that ran out of memory while `doing` something:
// its changes are put back (every body undoes what it changed first) and
// the locks it held are usable. Without the memory for the text, a short
// one that needs none.
CommandReply out_of_memory_reply_doing(std::string_view doing) noexcept {
  try {
    return CommandReply{false, not_enough_memory_text(doing), ErrorKind::kOutOfMemory};
  } catch (const std::bad_alloc&) {
    return CommandReply{false, "Out of memory.", ErrorKind::kOutOfMemory};
  }
}

// The same for the command `name`.
CommandReply out_of_memory_reply(std::string_view name) noexcept {
  try {
    return out_of_memory_reply_doing(doing_text(name));
  } catch (const std::bad_alloc&) {
    return CommandReply{false, "Out of memory.", ErrorKind::kOutOfMemory};
  }
}

std::optional<CommandReply> dispatch_spec(CommandContext& context, const CommandSpec* spec, FlatObject& args);

// The dispatcher over arguments already read, for the command `spec`.
std::optional<CommandReply> dispatch_found(CommandContext& context, const CommandSpec* spec, FlatObject& args) {
  // Every body marks its changes and puts them back when memory runs out:
  // running out of memory anywhere else leaves the locks it went through
  // usable. Any other failure leaves them unusable.
  OutOfMemoryVerdict verdict;
  try {
    return dispatch_spec(context, spec, args);
  } catch (const std::bad_alloc&) {
    verdict.lift_marks();
    return out_of_memory_reply(spec->name);
  }
}

std::optional<CommandReply> dispatch_spec(CommandContext& context, const CommandSpec* spec, FlatObject& args) {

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
    const auto found = args.is_object ? args.members.find(p.key) : args.members.end();
    if (!args.is_object || found == args.members.end()) {
      if (!optional) return CommandReply{false, missing_key(spec->name, p.key), ErrorKind::kInvalid};
      if (p.kind == ParamKind::kOptText) {
        values.emplace_back(std::optional<std::string>());
      } else {
        values.emplace_back(std::optional<std::uint64_t>());
      }
      continue;
    }
    Result<ArgValue> value = take_json_arg(found->second, p.kind);
    if (!value.ok()) return CommandReply{false, invalid_args(spec->name, p.key, value.error()), ErrorKind::kInvalid};
    values.push_back(std::move(value).value());
  }
  // The role guard: who may run the command is part of its row.
  if (spec->roles) {
    Result<std::string> who = require_role(context.state.session, *spec->roles);
    if (!who.ok()) return error_reply(std::move(who).take_error());
    if (acting) acting->username = std::move(who).value();
  }
  // Bodies answer errors as values; a throw is a fault in a body. It must not
  // unwind into the window host's event loop, and the page still gets an
  // answer (a lock held at the throw has marked itself unusable). Running
  // out of memory is no fault: it is answered above.
  try {
    return spec->body(values);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    return CommandReply{false, "Internal error in " + std::string(spec->name) + ": " + error.what()};
  } catch (...) {
    return CommandReply{false, "Internal error in " + std::string(spec->name)};
  }
}

}  // namespace

std::optional<CommandReply> dispatch_command(CommandContext& context, std::string_view name,
                                             std::string_view args_json, std::span<const CommandSpec> table) {
  const CommandSpec* spec = find_command_row(name, table);
  if (!spec) return std::nullopt;
  try {
    // A text that does not parse counts as arguments that are no object.
    FlatReader reader;
    if (!read_flat(args_json, reader)) reader.top = FlatObject{};
    return dispatch_found(context, spec, reader.top);
  } catch (const std::bad_alloc&) {
    return out_of_memory_reply(spec->name);
  }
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

namespace {

// Commands that read a whole workspace or dump and let go of the one before:
// what they built and dropped on the way goes back to the system after them.
bool loads_whole_workspace(std::string_view name) {
  static constexpr std::string_view kLoading[] = {"import_mysql_command", "select_db_command",
                                                  "browse_and_open_db_command", "create_new_db_file_command"};
  return std::find(std::begin(kLoading), std::end(kLoading), name) != std::end(kLoading);
}

CommandReply handle_message(CommandContext& context, std::string_view message) {
  static constexpr std::string_view kMalformed = R"(Malformed command message: expected {"cmd": name, "args": object})";
  FlatReader reader("args", "view");
  if (!read_flat(message, reader) || !reader.top.is_object) {
    return {false, std::string(kMalformed), ErrorKind::kInvalid};
  }
  const auto cmd = reader.top.members.find("cmd");
  if (cmd == reader.top.members.end() || cmd->second.kind != FoundValue::Kind::kString) {
    return {false, std::string(kMalformed), ErrorKind::kInvalid};
  }
  const std::string& name = cmd->second.text;
  CommandContext with_page = context;
  with_page.page = PageCopy{};
  if (const auto generation = reader.top.members.find("generation");
      generation != reader.top.members.end() && generation->second.kind == FoundValue::Kind::kUnsigned) {
    with_page.page.generation = generation->second.unsigned_integer;
  }
  // A view is taken whole or not at all: a member of the wrong kind makes
  // it none.
  if (reader.second.is_object) {
    const auto& members = reader.second.members;
    PageView asked;
    bool whole = true;
    if (const auto table = members.find("table"); table != members.end()) {
      whole = whole && table->second.kind == FoundValue::Kind::kString;
      if (whole) asked.table = table->second.text;
    }
    if (const auto search = members.find("search"); search != members.end()) {
      whole = whole && search->second.kind == FoundValue::Kind::kString;
      if (whole) asked.search = search->second.text;
    }
    if (const auto limit = members.find("limit"); limit != members.end()) {
      whole = whole && limit->second.kind == FoundValue::Kind::kUnsigned;
      if (whole) asked.limit = limit->second.unsigned_integer;
    }
    if (whole) with_page.page.view = std::move(asked);
  }
  // The bridge leaves "args" out when the page passed none.
  if (!reader.inner_seen) reader.inner.is_object = true;
  const CommandSpec* spec = find_command_row(name, command_table());
  if (!spec) return {false, command_not_found_text(name), ErrorKind::kNotFound};
  std::optional<CommandReply> reply = dispatch_found(with_page, spec, reader.inner);
  if (loads_whole_workspace(spec->name)) release_free_memory();
  return std::move(*reply);
}

}  // namespace

CommandReply handle_bridge_message(CommandContext& context, std::string_view message) {
  try {
    return handle_message(context, message);
  } catch (const std::bad_alloc&) {
    // Reading the message itself found no memory; no command ran.
    return out_of_memory_reply_doing("read the command");
  }
}

}  // namespace tavin
