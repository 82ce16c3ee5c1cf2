// Running out of memory inside a command body. The body catches
// std::bad_alloc while it holds the database lock, puts back what it
// changed and lets go of the lock before it writes its answer: an exception
// through a held lock would leave the lock unusable, and the next command
// would end the process.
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
