// Errors are values: an operation answers its value or one error, the text
// the user reads and the kind of failure callers branch on.
#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tavin {

// What went wrong, for callers that act on it: the page, for one, keeps a
// cancelled dialog silent. The text says the rest; callers never compare it.
enum class ErrorKind : unsigned char {
  kInternal,     // a fault of the program, or nothing more is known
  kInvalid,      // the request or the data it names is not acceptable
  kNotFound,     // a command, account, table, row or column that is not there
  kConflict,     // another program, or another change, got there first
  kDenied,       // the caller may not do this
  kCancelled,    // the person closed the dialog without a choice
  kIo,           // the system refused to read or write
  kOutOfMemory,  // nothing was changed for want of memory
};

// The kind's name where it leaves the process (the bridge, the harness):
// "internal", "invalid", "not_found", "conflict", "denied", "cancelled",
// "io", "out_of_memory".
constexpr std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kInvalid:
      return "invalid";
    case ErrorKind::kNotFound:
      return "not_found";
    case ErrorKind::kConflict:
      return "conflict";
    case ErrorKind::kDenied:
      return "denied";
    case ErrorKind::kCancelled:
      return "cancelled";
    case ErrorKind::kIo:
      return "io";
    case ErrorKind::kOutOfMemory:
      return "out_of_memory";
    case ErrorKind::kInternal:
      break;
  }
  return "internal";
}

// A failed operation: the text exactly as the user will read it, and its kind.
struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::kInternal;

  bool is_internal() const { return kind == ErrorKind::kInternal; }
  bool is_invalid() const { return kind == ErrorKind::kInvalid; }
  bool is_not_found() const { return kind == ErrorKind::kNotFound; }
  bool is_conflict() const { return kind == ErrorKind::kConflict; }
  bool is_denied() const { return kind == ErrorKind::kDenied; }
  bool is_cancelled() const { return kind == ErrorKind::kCancelled; }
  bool is_io() const { return kind == ErrorKind::kIo; }
  bool is_out_of_memory() const { return kind == ErrorKind::kOutOfMemory; }
};

// An error without a kind of its own is internal.
inline Error make_error(std::string text) { return Error{std::move(text)}; }
// Error-text constants are std::string_view; literals take the overload below.
inline Error make_error(std::string_view text) { return Error{std::string(text)}; }
inline Error make_error(const char* text) { return Error{std::string(text)}; }

inline Error make_error(ErrorKind kind, std::string text) { return Error{std::move(text), kind}; }
inline Error make_error(ErrorKind kind, std::string_view text) { return Error{std::string(text), kind}; }
inline Error make_error(ErrorKind kind, const char* text) { return Error{std::string(text), kind}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const {
    assert(!ok());
    return std::get<1>(state_).text;
  }
  ErrorKind error_kind() const {
    assert(!ok());
    return std::get<1>(state_).kind;
  }
  Error take_error() && {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

 private:
  std::variant<T, Error> state_;
};

// The result of an operation that answers nothing on success.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : failed_(true), error_(std::move(error)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const {
    assert(failed_);
    return error_.text;
  }
  ErrorKind error_kind() const {
    assert(failed_);
    return error_.kind;
  }
  Error take_error() && {
    assert(failed_);
    return std::move(error_);
  }

 private:
  bool failed_ = false;
  Error error_;
};

using Status = Result<void>;

inline Status ok_status() { return Status(); }

}  // namespace tavin
