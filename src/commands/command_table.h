// The command table as data: each row names a command, lists its parameters
// in order with their kinds, says which roles may run it and points at its
// body. The row is the one record of a command: the dispatcher reads it for
// the arguments, then runs the role guard, then the body.
//
// A row is built with command_row<body>(name, {params...}, roles); a row
// without roles has no guard and runs for anyone, logged in or not. The body is a
// plain function whose parameter types match the listed kinds (AppState&,
// AppHandle&, AppWindow&, const ActingUser&, PageCopy, text as std::string / std::string_view,
// std::uint64_t, std::int32_t, and for the optional kinds
// const std::optional<std::string>& and std::optional<std::uint64_t>) and which returns void, Status, a value or
// Result<value>; the row serialises that value into the reply.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "accounts/roles.h"
#include "accounts/user.h"
#include "base/result.h"
#include "base/json_string.h"
#include "commands/acting_user.h"
#include "commands/app_handle.h"
#include "commands/app_state.h"
#include "commands/page_copy.h"

namespace tavin {

// The answer to the page: when `ok`, `payload` is the result's JSON text
// (the page's promise resolves with it parsed); otherwise `payload` is the
// rejection text, which the page receives unchanged as a plain string, and
// `kind` the error's kind, which travels beside it.
struct CommandReply {
  bool ok = false;
  std::string payload;
  ErrorKind kind = ErrorKind::kInternal;
};

// The rejection that answers `error`.
inline CommandReply error_reply(Error error) { return {false, std::move(error.text), error.kind}; }

// Where a parameter's value comes from and what it accepts.
// The first five are supplied by the host, the guard and the bridge message,
// never read from the JSON arguments. The optional kinds take a missing key
// or a JSON null as nothing.
enum class ParamKind { kState, kApp, kWindow, kActingUser, kPageCopy, kText, kU64, kI32, kOptText, kOptU64 };

// The roles of a command without a guard.
inline constexpr std::optional<AllowedRoles> kUnguarded = std::nullopt;

struct ParamSpec {
  std::string_view key;
  ParamKind kind;

  bool operator==(const ParamSpec&) const = default;
};

namespace param {
constexpr ParamSpec state() { return {"state", ParamKind::kState}; }
constexpr ParamSpec app() { return {"app", ParamKind::kApp}; }
constexpr ParamSpec window() { return {"window", ParamKind::kWindow}; }
constexpr ParamSpec acting_user() { return {"actingUser", ParamKind::kActingUser}; }
constexpr ParamSpec page_copy() { return {"pageCopy", ParamKind::kPageCopy}; }
constexpr ParamSpec text(std::string_view key) { return {key, ParamKind::kText}; }
constexpr ParamSpec u64(std::string_view key) { return {key, ParamKind::kU64}; }
constexpr ParamSpec i32(std::string_view key) { return {key, ParamKind::kI32}; }
constexpr ParamSpec optional_text(std::string_view key) { return {key, ParamKind::kOptText}; }
constexpr ParamSpec optional_u64(std::string_view key) { return {key, ParamKind::kOptU64}; }
}  // namespace param

// One argument after the argument step, in the parameter's slot.
using ArgValue = std::variant<AppState*, AppHandle*, AppWindow*, ActingUser, PageCopy, std::string, std::uint64_t,
                              std::int32_t, std::optional<std::string>, std::optional<std::uint64_t>>;

// Runs the body with the extracted arguments (one per parameter, in order).
using CommandBody = CommandReply (*)(std::vector<ArgValue>& args);

struct CommandSpec {
  std::string_view name;
  std::vector<ParamSpec> params;
  std::optional<AllowedRoles> roles;  // nothing: no guard
  CommandBody body;
};

// Every command of the application, in a fixed order.
std::span<const CommandSpec> command_table();

// The row named `name` (byte for byte) in `table`, or nullptr.
const CommandSpec* find_command_row(std::string_view name, std::span<const CommandSpec> table);

namespace command_row_detail {

template <class T>
struct ParamKindOf;  // a body parameter of another type does not compile
template <>
struct ParamKindOf<AppState> : std::integral_constant<ParamKind, ParamKind::kState> {};
template <>
struct ParamKindOf<AppHandle> : std::integral_constant<ParamKind, ParamKind::kApp> {};
template <>
struct ParamKindOf<AppWindow> : std::integral_constant<ParamKind, ParamKind::kWindow> {};
template <>
struct ParamKindOf<ActingUser> : std::integral_constant<ParamKind, ParamKind::kActingUser> {};
template <>
struct ParamKindOf<PageCopy> : std::integral_constant<ParamKind, ParamKind::kPageCopy> {};
template <>
struct ParamKindOf<std::string> : std::integral_constant<ParamKind, ParamKind::kText> {};
template <>
struct ParamKindOf<std::string_view> : std::integral_constant<ParamKind, ParamKind::kText> {};
template <>
struct ParamKindOf<std::uint64_t> : std::integral_constant<ParamKind, ParamKind::kU64> {};
template <>
struct ParamKindOf<std::int32_t> : std::integral_constant<ParamKind, ParamKind::kI32> {};
template <>
struct ParamKindOf<std::optional<std::string>> : std::integral_constant<ParamKind, ParamKind::kOptText> {};
template <>
struct ParamKindOf<std::optional<std::uint64_t>> : std::integral_constant<ParamKind, ParamKind::kOptU64> {};

template <class T>
struct Unwrap {
  using type = T;
};
template <class T>
struct Unwrap<Result<T>> {
  using type = T;
};

template <class F>
struct BodySignature;
template <class R, class... A>
struct BodySignature<R (*)(A...)> {
  using Return = R;
  using Value = typename Unwrap<R>::type;
  using Params = std::tuple<A...>;
  static constexpr std::size_t arity = sizeof...(A);
};

template <class T>
decltype(auto) take_arg(ArgValue& value) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, AppState>) {
    return *std::get<AppState*>(value);
  } else if constexpr (std::is_same_v<U, AppHandle>) {
    return *std::get<AppHandle*>(value);
  } else if constexpr (std::is_same_v<U, AppWindow>) {
    return *std::get<AppWindow*>(value);
  } else if constexpr (std::is_same_v<U, ActingUser>) {
    return (std::as_const(std::get<ActingUser>(value)));
  } else if constexpr (std::is_same_v<U, PageCopy>) {
    return std::get<PageCopy>(value);
  } else if constexpr (std::is_same_v<U, std::string>) {
    return (std::get<std::string>(value));
  } else if constexpr (std::is_same_v<U, std::string_view>) {
    return std::string_view(std::get<std::string>(value));
  } else if constexpr (std::is_same_v<U, std::uint64_t>) {
    return std::get<std::uint64_t>(value);
  } else if constexpr (std::is_same_v<U, std::optional<std::string>>) {
    return (std::as_const(std::get<std::optional<std::string>>(value)));
  } else if constexpr (std::is_same_v<U, std::optional<std::uint64_t>>) {
    return std::get<std::optional<std::uint64_t>>(value);
  } else {
    static_assert(std::is_same_v<U, std::int32_t>);
    return std::get<std::int32_t>(value);
  }
}

// The JSON text of a result value: records through their own fixed-order
// to_json, never through a generic JSON object. The value is handed on as
// it came, so that a record may give its buffers to its JSON text.
template <class V>
std::string result_json(V&& value) {
  using T = std::remove_cvref_t<V>;
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::string>) {
    std::string out;
    append_json_string(out, value);
    return out;
  } else {
    return to_json(std::forward<V>(value));
  }
}

inline CommandReply null_reply() { return {true, "null"}; }

template <class R>
CommandReply to_reply(R&& outcome) {
  using T = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<T, Status>) {
    return outcome.ok() ? null_reply() : error_reply(std::forward<R>(outcome).take_error());
  } else if constexpr (!std::is_same_v<typename Unwrap<T>::type, T>) {
    return outcome.ok() ? CommandReply{true, result_json(std::forward<R>(outcome).value())}
                        : error_reply(std::forward<R>(outcome).take_error());
  } else {
    return CommandReply{true, result_json(std::forward<R>(outcome))};
  }
}

template <auto Body>
CommandReply run_body(std::vector<ArgValue>& args) {
  using Sig = BodySignature<decltype(Body)>;
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> CommandReply {
    if constexpr (std::is_void_v<typename Sig::Return>) {
      Body(take_arg<std::tuple_element_t<I, typename Sig::Params>>(args[I])...);
      return null_reply();
    } else {
      return to_reply(Body(take_arg<std::tuple_element_t<I, typename Sig::Params>>(args[I])...));
    }
  }(std::make_index_sequence<Sig::arity>{});
}

template <class Sig>
std::vector<ParamKind> body_kinds() {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::vector<ParamKind>{
        ParamKindOf<std::remove_cvref_t<std::tuple_element_t<I, typename Sig::Params>>>::value...};
  }(std::make_index_sequence<Sig::arity>{});
}

}  // namespace command_row_detail

// One row of a command table. A row whose parameter list does not fit its
// body's signature, or that asks for the acting user without a guard to find
// one, is a programming error: it stops the program the first time the
// table is built, before any command runs.
template <auto Body>
CommandSpec command_row(std::string_view name, std::vector<ParamSpec> params,
                        std::optional<AllowedRoles> roles = kUnguarded) {
  using Sig = command_row_detail::BodySignature<decltype(Body)>;
  const std::vector<ParamKind> expected = command_row_detail::body_kinds<Sig>();
  bool fits = expected.size() == params.size();
  for (std::size_t i = 0; fits && i < params.size(); ++i) {
    fits = expected[i] == params[i].kind && (roles.has_value() || params[i].kind != ParamKind::kActingUser);
  }
  if (!fits) {
    std::fprintf(stderr, "TavinDB: command table row %.*s does not match its body\n", static_cast<int>(name.size()),
                 name.data());
    std::abort();
  }
  return CommandSpec{name, std::move(params), roles, &command_row_detail::run_body<Body>};
}

}  // namespace tavin
