// The one way a command body makes a saved change, under the data lock it
// holds in `held`: the change, then its save; a failed save puts the change
// back and answers the save's text, so memory never holds what the file
// does not.
//
// `change` checks and makes the change; a refusal it answers must have
// changed nothing. `undo` puts back whatever `change` did: it is also
// called when memory ran out part way, so it must cope with a change made
// in part or not at all. After a good save the change stands and the
// answer is a success; what the body does next (the change log, the audit
// line) runs after the helper returns, still under the lock, and must not
// fail for want of memory: the change is saved.
//
// The change, the save and the undo are one change of the held data
// (Guard::Change): any failure but running out of memory that leaves it
// leaves the lock unusable.
#pragma once

#include <new>
#include <string>
#include <utility>

#include "accounts/account_store.h"
#include "accounts/app_data.h"
#include "base/poison_lock.h"
#include "base/result.h"

namespace tavin {

using HeldData = PoisonLock<AppData>::Guard;

namespace save_or_undo_detail {

template <class Change, class Save, class Undo>
Status change_then_save(Change& change, Save&& save, Undo& undo) {
  if (Status made = change(); !made) return made;
  if (Status saved = save(); !saved) {
    undo();
    return saved;
  }
  return ok_status();
}

// Runs the change and its save as one change of the held data: running out
// of memory puts back what was changed and goes on to the dispatcher, which
// answers it; any other failure leaves the lock unusable.
template <class Change, class Save, class Undo>
Status change_then_save_or_throw(HeldData& held, Change& change, Save&& save, Undo& undo) {
  bool undone = false;
  auto undo_once = [&] {
    if (undone) return;
    undone = true;
    undo();
  };
  auto changing = held.change();
  try {
    return change_then_save(change, save, undo_once);
  } catch (const std::bad_alloc&) {
    undo_once();
    changing.end();
    throw;
  }
}

}  // namespace save_or_undo_detail

// Saves the open workspace after `change`. Running out of memory anywhere
// in between puts back what was changed, lets go of the lock and answers
// `out_of_memory()` (a text, made only then): an exception through a held
// lock would leave it unusable, and the next command would end the process.
template <class Change, class Undo, class OutOfMemory>
Status save_workspace_or_undo(HeldData& held, Change&& change, Undo&& undo, OutOfMemory&& out_of_memory) {
  try {
    return save_or_undo_detail::change_then_save_or_throw(
        held, change, [&] { return held->workspace.save_to_file(); }, undo);
  } catch (const std::bad_alloc&) {
    held.release();
    return make_error(ErrorKind::kOutOfMemory, out_of_memory());
  }
}

// The same, leaving the answer to running out of memory to the dispatcher
// once the change is put back.
template <class Change, class Undo>
Status save_workspace_or_undo(HeldData& held, Change&& change, Undo&& undo) {
  return save_or_undo_detail::change_then_save_or_throw(
      held, change, [&] { return held->workspace.save_to_file(); }, undo);
}

// Saves the accounts to their store after `change` (save_accounts); running
// out of memory is left to the dispatcher too, once the change is put back.
template <class Change, class Undo>
Status save_accounts_or_undo(HeldData& held, Change&& change, Undo&& undo) {
  return save_or_undo_detail::change_then_save_or_throw(held, change, [&] { return save_accounts(held->accounts); },
                                                        undo);
}

}  // namespace tavin
