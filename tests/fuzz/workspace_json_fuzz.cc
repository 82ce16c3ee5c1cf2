// Any text the workspace reader accepts must write back to a text that reads
// back to the same workspace, and the writer must be stable on it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "workspace/workspace_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const tavin::Result<tavin::Workspace> first = tavin::workspace_from_json(text);
  if (!first.ok()) {
    // Every refusal carries its position.
    if (first.error().find(" at line ") == std::string::npos) __builtin_trap();
    return 0;
  }
  const std::string written = tavin::workspace_to_json(first.value());
  const tavin::Result<tavin::Workspace> second = tavin::workspace_from_json(written);
  if (!second.ok() || !(second.value() == first.value())) __builtin_trap();
  if (tavin::workspace_to_json(second.value()) != written) __builtin_trap();
  return 0;
}
