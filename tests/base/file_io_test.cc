/*
 * Tests the file helpers: replacing and creating a file atomically through a temporary name,
 * removing temporaries left by writers that died, reading a whole file and its refusals, creating
 * folders and inspecting paths. Faults are injected by subclassing FileSteps, whose virtual
 * methods wrap the system calls, and installing the subclass with ScopedFileSteps for one scope.
 * FailingSteps fails one chosen step with a chosen errno and caps every write at 5 bytes, which
 * forces the code under test through short writes. Kills, hangs and oversized reads run in a child
 * through run_in_child, so they end only that case.
 */
#include "base/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/temp_dir.h"

namespace tavin {
namespace {

namespace fs = std::filesystem;
using testing::ChildLimits;
using testing::TempDir;
using testing::read_file;
using testing::run_in_child;
using testing::write_file;

// Sorted, so that comparisons with expected vectors do not depend on the order of the folder's
// entries.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// kNone fails no step, which leaves only the 5-byte write cap in effect.
enum class Step { kNone, kCreate, kWrite, kFsync, kClose, kRename, kLink, kSyncDir };

// The real system calls, except that one chosen step fails with `errnum`.
class FailingSteps : public FileSteps {
 public:
  // errnum is the errno the failing step reports, and the error text is then expected to be
  // os_error_text of it.
  FailingSteps(Step step, int errnum) : step_(step), errnum_(errnum) {}

  int open_new(const char* path, int flags, mode_t mode) override {
    if (step_ == Step::kCreate) return fail();
    return FileSteps::open_new(path, flags, mode);
  }
  ssize_t write(int fd, const void* data, size_t size) override {
    // Fail after some bytes went out, so a torn temporary file exists.
    if (step_ == Step::kWrite && written_ > 0) return fail();
    // Each call writes at most 5 bytes, so callers must loop over short writes: the 38-byte test
    // content takes 8 calls, seven of 5 bytes and one of 3.
    const ssize_t n = FileSteps::write(fd, data, std::min<size_t>(size, 5));
    if (n > 0) written_ += static_cast<size_t>(n);
    return n;
  }
  int fsync(int fd) override { return step_ == Step::kFsync ? fail() : FileSteps::fsync(fd); }
  int close(int fd) override {
    // The real close runs first, so the descriptor is released even when a failure is reported.
    const int rc = FileSteps::close(fd);
    return step_ == Step::kClose ? fail() : rc;
  }
  int rename(const char* from, const char* to) override {
    return step_ == Step::kRename ? fail() : FileSteps::rename(from, to);
  }
  int link_new(const char* from, const char* to) override {
    return step_ == Step::kLink ? fail() : FileSteps::link_new(from, to);
  }
  int sync_directory(const char* dir) override {
    return step_ == Step::kSyncDir ? fail() : FileSteps::sync_directory(dir);
  }

 private:
  int fail() {
    // Sets errno as the real call would, so the code under test reports the injected error.
    errno = errnum_;
    return -1;
  }
  Step step_;
  int errnum_;
  // Bytes actually written across all calls, which decides when a failing write may fail.
  size_t written_ = 0;
};

TEST(OsErrorTextTest, NamesTheErrorAndItsNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EISDIR), "Is a directory (os error 21)");
}

// Every step before and including the rename fails in turn, over an old file and with no file at
// all. Each case reports the injected errno, and the folder holds exactly what it held before.
TEST(ReplaceFileAtomicallyTest, EachFailingStepKeepsTheOldContentAndLeavesNoTemporaryFile) {
  struct Case {
    const char* name;
    Step step;
    int errnum;
  };
  const Case cases[] = {
      {"create", Step::kCreate, EACCES}, {"write", Step::kWrite, ENOSPC}, {"fsync", Step::kFsync, EIO},
      {"close", Step::kClose, EIO},      {"rename", Step::kRename, EXDEV},
  };
  for (const Case& c : cases) {
    for (const bool existing : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (existing ? ", over an existing file" : ", new file"));
      TempDir dir;
      const fs::path target = dir / "work.tdb";
      if (existing) write_file(target, "old content");
      FailingSteps steps(c.step, c.errnum);
      ScopedFileSteps use(steps);
      // The content is longer than one 5-byte write, so the write case fails after a partial
      // write.
      const Status status = replace_file_atomically(target, "the new content, longer than one write");
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error(), os_error_text(c.errnum));
      if (existing) {
        EXPECT_EQ(read_file(target), "old content");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"work.tdb"});
      } else {
        EXPECT_TRUE(names_in(dir.path()).empty());
      }
    }
  }
}

// The embedded zero byte shows content is handled by length, not as a C string. Shrinking 1000 old
// bytes to 9 shows no old tail is kept.
TEST(ReplaceFileAtomicallyTest, ReplacesTheWholeContentThroughShortWrites) {
  TempDir dir;
  const fs::path target = dir / "work.tdb";
  write_file(target, std::string(1000, 'x'));
  FailingSteps short_writes(Step::kNone, 0);
  ScopedFileSteps use(short_writes);
  const std::string bytes("new\0bytes", 9);
  ASSERT_TRUE(replace_file_atomically(target, bytes).ok());
  EXPECT_EQ(read_file(target), bytes);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"work.tdb"});
}

// The content in three pieces, or cut short by the writer's own error
// after the first.
WriteContent pieces_of_content(bool own_error_after_first, int& runs) {
  // runs counts the writer's calls, so the cases can show that the writer never runs when creation
  // fails and is not retried.
  return [own_error_after_first, &runs](ContentWriter& out) -> Status {
    ++runs;
    if (Status s = out.write("the new content, "); !s.ok()) return s;
    if (own_error_after_first) return make_error("the writer's own reason");
    // An empty piece must pass through without error or effect.
    if (Status s = out.write(""); !s.ok()) return s;
    return out.write("in pieces and longer than one write");
  };
}

TEST(ReplaceFileAtomicallyStreamedTest, EachFailingStepOrTheWritersErrorKeepsTheOldContent) {
  struct Case {
    const char* name;
    Step step;
    bool own_error;
    std::string error;
    int runs;  // of the content writer
  };
  // A failing create means the writer never runs, so runs is 0. Every other case runs it once, and
  // the writer's own error comes back word for word.
  const Case cases[] = {
      {"create", Step::kCreate, false, os_error_text(EACCES), 0},
      {"write", Step::kWrite, false, os_error_text(EACCES), 1},
      {"writer", Step::kNone, true, "the writer's own reason", 1},
      {"fsync", Step::kFsync, false, os_error_text(EACCES), 1},
      {"close", Step::kClose, false, os_error_text(EACCES), 1},
      {"rename", Step::kRename, false, os_error_text(EACCES), 1},
  };
  for (const Case& c : cases) {
    for (const bool existing : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (existing ? ", over an existing file" : ", new file"));
      TempDir dir;
      const fs::path target = dir / "work.tdb";
      if (existing) write_file(target, "old content");
      // Each case uses EACCES, so the expected text depends only on which step failed.
      FailingSteps steps(c.step, EACCES);
      ScopedFileSteps use(steps);
      int runs = 0;
      const Status status = replace_file_atomically_streamed(target, pieces_of_content(c.own_error, runs), {});
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error(), c.error);
      EXPECT_EQ(runs, c.runs);
      if (existing) {
        EXPECT_EQ(read_file(target), "old content");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"work.tdb"});
      } else {
        EXPECT_TRUE(names_in(dir.path()).empty());
      }
    }
  }
}

// Three pieces, one of them empty, must land in order and whole despite the 5-byte cap on each
// write.
TEST(ReplaceFileAtomicallyStreamedTest, WritesThePiecesInOrderThroughShortWrites) {
  TempDir dir;
  const fs::path target = dir / "work.tdb";
  write_file(target, std::string(1000, 'x'));
  FailingSteps short_writes(Step::kNone, 0);
  ScopedFileSteps use(short_writes);
  int runs = 0;
  ASSERT_TRUE(replace_file_atomically_streamed(target, pieces_of_content(false, runs), {}).ok());
  EXPECT_EQ(read_file(target), "the new content, in pieces and longer than one write");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"work.tdb"});
}

// With umask 0, a result of 0600 shows the mode is set owner-only by the code itself, not left to
// the mask.
TEST(ReplaceFileAtomicallyTest, NewFilesAreOwnerOnly) {
  TempDir dir;
  const fs::path target = dir / "fresh.tdb";
  const mode_t old_mask = ::umask(0);  // even with a permissive mask
  const Status status = replace_file_atomically(target, "abc");
  ::umask(old_mask);
  ASSERT_TRUE(status.ok()) << status.error();
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// A failed folder sync after the rename does not undo the save. The status is ok, the new content
// is in place, and one warning line naming the path and the error goes to standard error.
TEST(ReplaceFileAtomicallyTest, FolderSyncFailureStillSucceedsWithAWarning) {
  TempDir dir;
  const fs::path target = dir / "work.tdb";
  write_file(target, "old");
  FailingSteps steps(Step::kSyncDir, EIO);
  ScopedFileSteps use(steps);
  ::testing::internal::CaptureStderr();
  const Status status = replace_file_atomically(target, "new");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(err, "TavinDB: warning: saved " + target.string() +
                     " but could not sync its folder: Input/output error (os error 5)\n");
}

// The link stays a link, the file it points to gets the new content, and no temporary is left in
// the real folder.
TEST(ReplaceFileAtomicallyTest, WritesThroughASymbolicLink) {
  TempDir dir;
  fs::create_directory(dir / "real");
  write_file(dir / "real" / "data.tdb", "old");
  fs::create_symlink("real/data.tdb", dir / "link.tdb");
  ASSERT_TRUE(replace_file_atomically(dir / "link.tdb", "new").ok());
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "link.tdb")));
  EXPECT_EQ(read_file(dir / "real" / "data.tdb"), "new");
  EXPECT_EQ(names_in(dir / "real"), std::vector<std::string>{"data.tdb"});
}

// The 250-byte name plus the temporary's prefix and suffix would not fit the usual 255-byte name
// limit, so the temporary name must be shortened. The cleanup test below shows it is cut to 200
// bytes.
TEST(ReplaceFileAtomicallyTest, LongFileNamesStillFitTheirTemporaryName) {
  TempDir dir;
  const fs::path target = dir / (std::string(250, 'n') + ".tdb");
  ASSERT_TRUE(replace_file_atomically(target, "content").ok());
  EXPECT_EQ(read_file(target), "content");
}

// A temporary file left behind by a process that died mid-save (same
// process id, same number) must not block later saves.
TEST(ReplaceFileAtomicallyTest, SkipsATemporaryNameThatIsTaken) {
  // The first attempt to create the temporary reports EEXIST, as if a dead writer's file held that
  // name, and the save must then try another name and succeed.
  class TakenOnce : public FileSteps {
   public:
    int open_new(const char* path, int flags, mode_t mode) override {
      if (calls_++ == 0) {
        errno = EEXIST;
        return -1;
      }
      return FileSteps::open_new(path, flags, mode);
    }

   private:
    // Counts attempts, so that only the first one fails.
    int calls_ = 0;
  } steps;
  TempDir dir;
  ScopedFileSteps use(steps);
  ASSERT_TRUE(replace_file_atomically(dir / "a.tdb", "x").ok());
  EXPECT_EQ(read_file(dir / "a.tdb"), "x");
}

TEST(ReplaceFileAtomicallyTest, EmptyOrFolderTargetsFail) {
  // An empty path fails with ENOENT. A folder at the target fails and stays the only entry.
  EXPECT_EQ(replace_file_atomically("", "x").error(), "No such file or directory (os error 2)");
  TempDir dir;
  fs::create_directory(dir / "sub.tdb");
  EXPECT_FALSE(replace_file_atomically(dir / "sub.tdb", "x").ok());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"sub.tdb"});
}

// Creates `target` holding `bytes` through the writer that makes new files.
Status create_holding(const fs::path& target, std::string_view bytes) {
  // Gives the streamed creator the same shape as replace_file_atomically, so both can share the
  // killed-writer table below.
  return create_file_atomically_streamed(target, [bytes](ContentWriter& out) { return out.write(bytes); }, {});
}

// Besides the content and the mode, a link count of 1 and a lone folder entry show that no second
// name for the file remains.
TEST(CreateFileAtomicallyTest, CreatesTheWholeFileOwnerOnly) {
  TempDir dir;
  const fs::path target = dir / "fresh.tdb";
  FailingSteps short_writes(Step::kNone, 0);
  ScopedFileSteps use(short_writes);
  const mode_t old_mask = ::umask(0);  // even with a permissive mask
  const Status status = create_holding(target, "the whole content, in many writes");
  ::umask(old_mask);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(read_file(target), "the whole content, in many writes");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_nlink, 1u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"fresh.tdb"});
}

// Anything already at the name fails with EEXIST and is left as it was, whether a file, a dangling
// symbolic link or a folder.
TEST(CreateFileAtomicallyTest, RefusesAnythingAlreadyThereAndLeavesIt) {
  TempDir dir;
  write_file(dir / "file.tdb", "old content");
  fs::create_symlink(dir / "nowhere", dir / "dangling.tdb");
  fs::create_directory(dir / "folder.tdb");
  for (const char* name : {"file.tdb", "dangling.tdb", "folder.tdb"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(create_holding(dir / name, "new").error(), "File exists (os error 17)");
  }
  EXPECT_EQ(read_file(dir / "file.tdb"), "old content");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"dangling.tdb", "file.tdb", "folder.tdb"}));
  EXPECT_TRUE(fs::is_empty(dir / "folder.tdb"));
}

// Each step of creation fails in turn, including linking into place. Every failure reports the
// injected errno and leaves the folder empty.
TEST(CreateFileAtomicallyTest, EachFailingStepLeavesNoFileAtAll) {
  struct Case {
    const char* name;
    Step step;
    int errnum;
  };
  const Case cases[] = {
      {"create", Step::kCreate, EACCES}, {"write", Step::kWrite, ENOSPC}, {"fsync", Step::kFsync, EIO},
      {"close", Step::kClose, EIO},      {"link", Step::kLink, EMLINK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FailingSteps steps(c.step, c.errnum);
    ScopedFileSteps use(steps);
    EXPECT_EQ(create_holding(dir / "new.tdb", "the new content, longer than one write").error(),
              os_error_text(c.errnum));
    // Even a failure at the link step, after the temporary was fully written, leaves nothing
    // behind.
    EXPECT_TRUE(names_in(dir.path()).empty());
  }
}

// A writer that dies at the worst moment: its temporary file is written
// and synced, the target not yet touched.
class DyingAtFsync : public FileSteps {
 public:
  // SIGKILL cannot be caught, so the child dies at fsync after the temporary's content is written
  // and before the target is touched. The return is never reached.
  int fsync(int) override {
    ::raise(SIGKILL);
    return -1;
  }
};

// Only a regular file directly in the folder can be removed. Its name must be "." + a target
// ending in the suffix + ".tmp-" + the pid of no running process + "-" + a counter with no leading
// zeros of at most 4294967295.
TEST(RemoveAbandonedTemporaryFilesTest, RemovesOnlyTheTemporaryFilesOfWritersThatAreGone) {
  TempDir dir;
  // pid_of_no_process gives a pid that no process holds, standing for a writer that is gone.
  const std::string gone = std::to_string(testing::pid_of_no_process());
  const std::string live = std::to_string(::getpid());
  const std::string cut(200, 'n');  // a long name is cut to 200 bytes in its temporary name
  // Removed: dead writers' temporaries with counters from 0 up to 4294967295, an upper-case
  // suffix, and a target name at the 200-byte cut.
  const std::vector<std::string> removed = {
      ".work.tdb.tmp-" + gone + "-0",
      ".users.tdb.tmp-" + gone + "-17",
      ".Demo.TDB.tmp-" + gone + "-4294967295",
      "." + cut + ".tmp-" + gone + "-3",
  };
  // Kept: the target itself, temporaries of live processes, and malformed names, namely a missing
  // dot, a missing or empty counter, trailing text, leading zeros, a counter past 4294967295, an
  // overlong pid, two counters, an empty target, other suffixes, and a name one byte past the cut.
  const std::vector<std::string> kept_files = {
      "work.tdb",
      ".work.tdb.tmp-" + live + "-0",  // a writer at work
      ".work.tdb.tmp-1-0",             // another user's live process, as far as this one can tell
      "work.tdb.tmp-" + gone + "-0",
      ".work.tdb.tmp-" + gone,
      ".work.tdb.tmp-" + gone + "-",
      ".work.tdb.tmp-" + gone + "-0x",
      ".work.tdb.tmp-" + gone + "-00",
      ".work.tdb.tmp-0" + gone + "-0",
      ".work.tdb.tmp--" + gone + "-0",
      ".work.tdb.tmp-" + gone + "-4294967296",
      ".work.tdb.tmp-99999999999999999999-0",
      ".work.tdb.tmp-" + gone + "-0.tdb",
      ".work.tdb.tmp-" + gone + "-1-2",
      ".tmp-" + gone + "-0",
      ".notes.txt.tmp-" + gone + "-0",
      ".default.key.tmp-" + gone + "-0",
      "." + cut + "n.tmp-" + gone + "-0",
  };
  for (const std::string& name : removed) write_file(dir / name, "x");
  for (const std::string& name : kept_files) write_file(dir / name, "x");
  // A folder and a symbolic link with matching names stay, as does a matching file in a subfolder,
  // so the cleanup neither recurses nor touches anything that is not a regular file.
  fs::create_directory(dir / (".folder.tdb.tmp-" + gone + "-0"));
  write_file(dir / "target", "x");
  fs::create_symlink("target", dir / (".link.tdb.tmp-" + gone + "-0"));
  fs::create_directory(dir / "sub");
  write_file(dir / "sub" / (".work.tdb.tmp-" + gone + "-0"), "x");

  remove_abandoned_temporary_files(dir.path(), ".tdb");

  std::vector<std::string> expected = kept_files;
  expected.push_back(".folder.tdb.tmp-" + gone + "-0");
  expected.push_back("target");
  expected.push_back(".link.tdb.tmp-" + gone + "-0");
  expected.push_back("sub");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir.path()), expected);
  EXPECT_EQ(names_in(dir / "sub"), std::vector<std::string>{".work.tdb.tmp-" + gone + "-0"});
  // The link's target is untouched, so the link was not followed.
  EXPECT_EQ(read_file(dir / "target"), "x");
}

// The suffix is the caller's: the files of other suffixes stay.
TEST(RemoveAbandonedTemporaryFilesTest, OnlyTargetsWithTheCallersSuffixCount) {
  TempDir dir;
  const std::string gone = std::to_string(testing::pid_of_no_process());
  // The upper-case ".TXT" name is removed too, so the suffix is matched without regard to case.
  for (const std::string& name : {".notes.txt.tmp-" + gone + "-0", ".NOTES.TXT.tmp-" + gone + "-1",
                                  ".work.tdb.tmp-" + gone + "-0"}) {
    write_file(dir / name, "x");
  }
  remove_abandoned_temporary_files(dir.path(), ".txt");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{".work.tdb.tmp-" + gone + "-0"});
}

TEST(RemoveAbandonedTemporaryFilesTest, RemovesWhatAWriterKilledMidWriteLeft) {
  struct Case {
    const char* name;
    Status (*write)(const fs::path&, std::string_view);
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"replace", replace_file_atomically, {"work.tdb"}},
      {"create", create_holding, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.after.empty()) write_file(dir / "work.tdb", "old");
    // The child writes through DyingAtFsync and is killed mid-save, leaving one temporary beside
    // any old file.
    const testing::ChildOutcome outcome = run_in_child([&] {
      DyingAtFsync dying;
      ScopedFileSteps use(dying);
      return c.write(dir / "work.tdb", "new content").ok() ? "written" : "failed";
    });
    // run_in_child reports the signal instead of an answer, which shows the write never returned.
    ASSERT_EQ(outcome.text(), "(no answer: the child was killed by signal 9 (Killed))");
    ASSERT_EQ(names_in(dir.path()).size(), c.after.size() + 1) << "no temporary file was left";

    // Cleanup removes the temporary, and a replace keeps the old content intact.
    remove_abandoned_temporary_files(dir.path(), ".tdb");
    EXPECT_EQ(names_in(dir.path()), c.after);
    if (!c.after.empty()) {
      EXPECT_EQ(read_file(dir / "work.tdb"), "old");
    }
  }
}

// A file saved under a name without ".tdb" (a workspace opened from
// elsewhere) has its own temporaries found by its name, and only those.
TEST(RemoveAbandonedTemporaryFilesTest, FindsTheTemporaryFilesOfTheSavedFileWhateverItsName) {
  const std::string gone = std::to_string(testing::pid_of_no_process());
  const std::string live = std::to_string(::getpid());
  // These names lack the ".tdb" suffix, and one starts with a dot, so their temporaries are found
  // only when the saved name is passed as the third argument.
  for (const std::string saved : {"shop.db", "shop", ".hidden"}) {
    SCOPED_TRACE(saved);
    TempDir dir;
    write_file(dir / saved, "old");
    // A save of the file killed after its temporary file was synced.
    const testing::ChildOutcome outcome = run_in_child([&] {
      DyingAtFsync dying;
      ScopedFileSteps use(dying);
      return replace_file_atomically(dir / saved, "new content").ok() ? "written" : "failed";
    });
    ASSERT_EQ(outcome.text(), "(no answer: the child was killed by signal 9 (Killed))");
    std::vector<std::string> kept = {
        "." + saved + ".tmp-" + live + "-0",  // a writer at work
        ".other.db.tmp-" + gone + "-0",       // another file's
        "." + saved + ".bak.tmp-" + gone + "-0",
        "." + saved + ".tmp-" + gone + "-00",
    };
    for (const std::string& name : kept) write_file(dir / name, "x");
    kept.push_back(saved);
    ASSERT_EQ(names_in(dir.path()).size(), kept.size() + 1) << "no temporary file was left";

    remove_abandoned_temporary_files(dir.path(), ".tdb");
    // Without the name, the killed save's temporary stays, and so do all the others.
    EXPECT_EQ(names_in(dir.path()).size(), kept.size() + 1) << "without the name only names with the suffix count";
    // With the name, only the killed save's temporary goes. The live writer's, the other file's,
    // the longer name's and the leading-zero one stay.
    remove_abandoned_temporary_files(dir.path(), ".tdb", saved);
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir.path()), expected);
    EXPECT_EQ(read_file(dir / saved), "old");
  }
}

TEST(ReadWholeFileTest, ContentOrTheSystemsError) {
  TempDir dir;
  // A zero byte, CR, LF and 0xff must come back exactly, and failures use the system's error text.
  const std::string bytes("a\0b\r\n\xff", 6);
  write_file(dir / "f", bytes);
  EXPECT_EQ(read_whole_file(dir / "f").value(), bytes);
  EXPECT_EQ(read_whole_file(dir / "missing").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_whole_file(dir.path()).error(), "Is a directory (os error 21)");
}

TEST(ReadWholeFileTest, ReadsAFileOfManyReadsWhole) {
  TempDir dir;
  // The fixed seed makes the random 3 MiB + 1 content repeatable, and its size needs many reads.
  std::mt19937 rng(7);
  std::string bytes(3 * 1024 * 1024 + 1, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  write_file(dir / "big", bytes);
  EXPECT_EQ(read_whole_file(dir / "big").value(), bytes);
}

TEST(ReadWholeFileTest, AFileThatStatesNoSizeIsReadToItsEnd) {
  // Files under /proc report a size of 0 yet have content, so the reader must read to end of file
  // rather than trust the stated size.
  Result<std::string> status = read_whole_file("/proc/self/status");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_TRUE(status->starts_with("Name:")) << *status;
  EXPECT_NE(status->find("\nPid:"), std::string::npos);
}

// Each in a child: a reader that blocks or never ends fails the case
// instead of hanging the test program or filling the machine's memory.
TEST(ReadWholeFileTest, RefusesWhatIsNoRegularFileWithoutBlocking) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero");
  // A FIFO would block on open or read, /dev/zero never ends, and /dev/null is a device. Each must
  // be refused with kNotARegularFile. The child's 20-second limit and 1 GiB of address-space
  // headroom turn a hang or unbounded growth into a failed case.
  for (const fs::path& path : {dir / "fifo", dir / "zero", fs::path("/dev/null")}) {
    SCOPED_TRACE(path);
    const testing::ChildOutcome outcome =
        run_in_child([&] { return read_whole_file(path).error(); },
                     ChildLimits{.seconds = 20, .address_space_headroom = std::uint64_t{1} << 30});
    EXPECT_EQ(outcome.text(), kNotARegularFile);
  }
  // Refusing left the FIFO in place as a FIFO.
  EXPECT_EQ(fs::status(dir / "fifo").type(), fs::file_type::fifo);
}

// truncate makes sparse files of the stated size without writing data, so the size must be refused
// before any read. The sizes tried are one byte past physical memory and, where address space can
// be limited, 2 GiB with only 1 GiB of headroom.
TEST(ReadWholeFileTest, RefusesAFileTooLargeToHoldBeforeReadingIt) {
  TempDir dir;
  // Physical memory in bytes, taken as the number of pages times the page size.
  const auto physical = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) *
                        static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  struct Case {
    const char* what;
    std::uint64_t size;
    std::uint64_t headroom;  // of the address space; 0 for no limit
  };
  std::vector<Case> cases = {{"larger than the machine's memory", physical + 1, 0}};
  if (testing::can_limit_address_space()) {
    cases.push_back({"larger than the address space left", std::uint64_t{2} << 30, std::uint64_t{1} << 30});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir / "sparse";
    {
      std::ofstream create(path);
    }
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
    const testing::ChildOutcome outcome = run_in_child(
        [&] {
          Result<std::string> read = read_whole_file(path);
          return read.ok() ? "read " + std::to_string(read->size()) + " bytes" : read.error();
        },
        ChildLimits{.seconds = 20, .address_space_headroom = c.headroom});
    EXPECT_EQ(outcome.text(), "File too large (os error 27)");
  }
}

TEST(CreateDirectoriesTest, CreatesAncestorsAcceptsExistingRefusesFiles) {
  TempDir dir;
  // Missing ancestors are created, an existing folder is accepted, and a path under a regular file
  // fails with ENOTDIR.
  ASSERT_TRUE(tavin::create_directories(dir / "a" / "b" / "c").ok());
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
  EXPECT_TRUE(tavin::create_directories(dir / "a").ok());
  write_file(dir / "file", "x");
  EXPECT_EQ(tavin::create_directories(dir / "file" / "sub").error(), "Not a directory (os error 20)");
}

// Only "does not exist" counts as missing: a path the system cannot inspect
// may hold a file, and nothing may then replace it.
TEST(InspectPathTest, OnlyANameThatDoesNotExistIsMissing) {
  TempDir dir;
  write_file(dir / "file", "x");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "gone", dir / "dangling");
  fs::create_symlink(dir / "loop", dir / "loop");
  // errnum is what inspect_path returns. is_missing is true only for ENOENT and ENOTDIR, while
  // ELOOP, ENAMETOOLONG and EINVAL leave open whether something is there.
  const struct {
    const char* what;
    fs::path path;
    int errnum;
  } cases[] = {
      {"a file", dir / "file", 0},
      {"a folder", dir / "folder", 0},
      {"a missing name", dir / "absent", ENOENT},
      {"under a missing folder", dir / "absent" / "x", ENOENT},
      {"under a file", dir / "file" / "x", ENOTDIR},
      {"a dangling link", dir / "dangling", ENOENT},
      // Failures that leave open whether a file is there.
      {"a link to itself", dir / "loop", ELOOP},
      {"a name too long to look up", dir / std::string(300, 'a'), ENAMETOOLONG},
      // The name up to the NUL is an existing file; the whole name is none.
      {"a name holding a NUL", (dir / "file").string() + std::string("\0/x", 3), EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    struct stat info {};
    EXPECT_EQ(inspect_path(c.path, info), c.errnum);
    EXPECT_EQ(is_missing(c.path), c.errnum == ENOENT || c.errnum == ENOTDIR);
  }
  struct stat info {};
  // On success inspect_path fills info as stat does, here for a regular file of 1 byte.
  ASSERT_EQ(inspect_path(dir / "file", info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_size, 1);
}

}  // namespace
}  // namespace tavin
