// Other libraries' JSON writers and readers on our workspace model, for the
// workspace JSON benchmark: RapidJSON's Writer, RapidJSON's reader with UTF-8
// checking and simdjson's On-Demand reader. Each reads what our writer
// writes (tables as objects, columns and rows as objects of texts) straight
// into the model, and refuses anything else.
//
// The libraries' headers stay out of this interface: their file is compiled
// for this machine's processor (simdjson chooses its On-Demand code when it
// is compiled, and has only plain code for the baseline x86-64 target),
// while the code that includes this header is compiled as the program is.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "workspace/model.h"

namespace tavin::bench {

// What RapidJSON's Writer made, in its own buffer, which lives as long as
// this object: the benchmark frees it outside the timed part.
class RapidJsonText {
 public:
  RapidJsonText();
  ~RapidJsonText();
  RapidJsonText(RapidJsonText&&) noexcept;
  RapidJsonText& operator=(RapidJsonText&&) noexcept;

  std::string_view view() const;

 private:
  friend RapidJsonText write_with_rapidjson(const Workspace& workspace);
  struct Buffer;
  std::unique_ptr<Buffer> buffer_;
};

// The workspace through rapidjson::Writer<StringBuffer>, in our writer's
// order: the same text ours writes.
RapidJsonText write_with_rapidjson(const Workspace& workspace);

// rapidjson::Reader with kParseValidateEncodingFlag, events straight into
// the model. `text` must end in a NUL byte, as every std::string does.
Result<Workspace> read_with_rapidjson(const std::string& text);

// simdjson's On-Demand reader into the model. One parser serves every read,
// as simdjson advises, so its buffers are made once.
class SimdjsonReader {
 public:
  SimdjsonReader();
  ~SimdjsonReader();
  SimdjsonReader(const SimdjsonReader&) = delete;
  SimdjsonReader& operator=(const SimdjsonReader&) = delete;

  // `text` must have at least padding() bytes allocated past its end.
  Result<Workspace> read(std::string_view text, std::size_t allocated);

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

// The bytes simdjson reads past the end of its input.
std::size_t simdjson_padding();

// The name of the On-Demand code in use ("icelake", "haswell", ...,
// "fallback" for plain code).
std::string simdjson_implementation();

}  // namespace tavin::bench
