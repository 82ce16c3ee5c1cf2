// Running out of memory inside a command body. The dispatcher answers a
// std::bad_alloc that leaves a body with not_enough_memory_text and keeps
// the locks it went through usable, so a body need only put back what it
// changed first: the save-or-undo helpers (commands/save_or_undo.h) do it
// for the change and its save, and the workspace helper answers in the
// body's own words. Once a change is saved (or a workspace opened) the
// body answers a success whatever memory is left, leaving out what does not
// fit (unless_out_of_memory, refetch_snapshot).
#pragma once

#include <new>
#include <string>
#include <string_view>

namespace tavin {

// The answer of a command that ran out of memory and changed nothing;
// `what` says what it was doing ("add the row to table 't'").
inline std::string not_enough_memory_text(std::string_view what) {
  std::string text = "Not enough memory to ";
  text += what;
  text += ": nothing was changed.";
  return text;
}

// Runs a step that follows a saved change, such as describing it to the
// page or its audit line: without the memory for it the step is left out,
// as a saved change is never answered as a failure.
template <class Step>
void unless_out_of_memory(Step&& step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace tavin
