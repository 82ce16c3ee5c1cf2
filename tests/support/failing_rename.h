// A file-step stand-in whose renames fail, so that a save fails after its
// temporary file was written and leaves the target as it was.
#pragma once

#include <cerrno>

#include "base/file_io.h"

namespace tavin::testing {

// Fails every rename from the `fail_from`-th call on (counted from 0) with
// `errnum`.
class FailingRename : public FileSteps {
 public:
  explicit FailingRename(int fail_from = 0, int errnum = EACCES) : fail_from_(fail_from), errnum_(errnum) {}
  int rename(const char* from, const char* to) override {
    if (calls_++ >= fail_from_) {
      errno = errnum_;
      return -1;
    }
    return FileSteps::rename(from, to);
  }

 private:
  int fail_from_;
  int errnum_;
  int calls_ = 0;
};

}  // namespace tavin::testing
