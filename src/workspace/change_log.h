// What changed in the open workspace. Every change moves the workspace to a
// new generation; the page says which one it holds its view of, and gets no
// tables when that is still the current one (commands/page_snapshot.h). The
// entries tell what changed since a generation, for whatever follows the
// workspace change by change (the grid's search).
//
// A change is known when the command that made it describes it right after
// its save: a row put in, replaced or taken out, or one table changed as a
// whole. Any change that no command describes (a workspace opened, a save
// whose change was undone, a command that describes nothing) makes the
// whole workspace the answer for every page, so a forgotten description
// costs time, never a stale copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "workspace/row.h"

namespace tavin {

class ChangeLog {
 public:
  enum class Kind { kInsert, kUpdate, kDelete, kTable };

  struct Entry {
    std::uint64_t generation = 0;
    Kind kind = Kind::kTable;
    std::string table;
    std::uint64_t index = 0;  // the row's stored position (update, delete)
    Row row;                  // the row as stored (insert, update)
  };

  // How far back the log reaches: past either bound, the oldest entries go
  // and pages that held them get the whole workspace again.
  static constexpr std::size_t kMaxEntries = 4096;
  static constexpr std::size_t kMaxRowBytes = std::size_t{8} << 20;

  // Generations start at a different number in every process, so that a
  // page never mistakes another process's generation for this one's.
  ChangeLog();
  explicit ChangeLog(std::uint64_t first_generation);

  // Called by every save of the workspace and every switch to another
  // workspace: something changed, not yet described.
  void note_change() { ++undescribed_; }

  // Describe the one change saved since the last description. When more
  // than that one is undescribed, the whole workspace counts as changed.
  void record_insert(std::string_view table, Row row);
  void record_update(std::string_view table, std::uint64_t index, Row row);
  void record_delete(std::string_view table, std::uint64_t index);
  // The table was created, removed, or changed in its columns or many rows.
  void record_table(std::string_view table);

  // Turns undescribed changes into a new generation of the whole workspace.
  // Called before any answer is built from the log.
  void settle();

  std::uint64_t generation() const { return generation_; }

  // The entries after `held`, oldest first, when the log still reaches back
  // to it; nothing when `held` is older than the log, newer than the
  // current generation, or not one of this process.
  struct Since {
    std::deque<Entry>::const_iterator begin, end;
  };
  std::optional<Since> since(std::uint64_t held) const;

 private:
  void describe(Entry entry);
  void change_everything();
  void drop_oldest();

  std::uint64_t generation_;
  // The generation the entries start after: the log answers for a page that
  // holds this one or any later.
  std::uint64_t base_;
  std::deque<Entry> entries_;
  std::size_t row_bytes_ = 0;
  std::uint64_t undescribed_ = 0;
};

}  // namespace tavin
