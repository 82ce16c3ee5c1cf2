// The one JSON text of a Workspace: the plaintext of every workspace file
// and the snapshot's tables_json.
#pragma once

#include <string>
#include <string_view>

#include "base/json_string.h"
#include "base/result.h"
#include "workspace/model.h"

namespace tavin {

// Compact JSON: tables as members, each {"columns":[...],"rows":[...]},
// columns as {"name","col_type","length","attribute"}, rows as objects.
std::string workspace_to_json(const Workspace& workspace);

// Appends the same text as a JSON string, written in one pass: byte for
// byte what append_json_string(out, workspace_to_json(workspace)) appends.
// The snapshot carries the tables in this form.
void append_workspace_json_literal(std::string& out, const Workspace& workspace);

// Strict reader straight into the model; every refusal ends in
// " at line {} column {}".
Result<Workspace> workspace_from_json(std::string_view text);

}  // namespace tavin
