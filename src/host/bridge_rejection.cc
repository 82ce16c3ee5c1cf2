/*
 * Builds the JSON rejection text by hand, writing both the kind's name and the text as JSON
 * strings.
 */
#include "host/bridge_rejection.h"

#include "base/json_string.h"

namespace tavin::host {

std::string bridge_rejection_message(std::string_view text, ErrorKind kind) {
  std::string message = "{\"kind\":";
  append_json_string(message, error_kind_name(kind));
  message += ",\"text\":";
  append_json_string(message, text);
  message += '}';
  return message;
}

}  // namespace tavin::host
