// The one JSON text of a Workspace: the plaintext of every workspace file
// and the snapshot's tables_json.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/json_string.h"
#include "base/result.h"
#include "workspace/model.h"

namespace tavin {

// Compact JSON: tables as members, each {"columns":[...],"rows":[...]},
// columns as {"name","col_type","length","attribute"}, rows as objects.
std::string workspace_to_json(const Workspace& workspace);

// Takes a JSON text piece by piece, in order; answering false stops the
// writing.
using JsonSink = std::function<bool(std::string_view piece)>;

// Writes the text workspace_to_json answers to `sink`, through a buffer of
// at most `buffer_size` bytes (larger only for one string that does not
// fit), so that a save never holds the whole text. False when the sink stopped it.
bool write_workspace_json(const Workspace& workspace, std::size_t buffer_size, const JsonSink& sink);

// Appends the same text as a JSON string, written in one pass: byte for
// byte what append_json_string(out, workspace_to_json(workspace)) appends.
// The snapshot carries the tables in this form.
void append_workspace_json_literal(std::string& out, const Workspace& workspace);

// Strict reader straight into the model; every refusal ends in
// " at line {} column {}".
Result<Workspace> workspace_from_json(std::string_view text);

}  // namespace tavin
