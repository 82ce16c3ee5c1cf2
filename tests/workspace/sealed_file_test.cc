/*
 * Tests sealed files, which hold encrypted content. write_sealed_file pulls plaintext from a
 * PlaintextSource through a PlaintextSink and makes missing folders. It reports the written
 * FileVersion through a WriteWatch, whose before_naming hook can refuse the final step.
 * create_sealed_file only makes a file where no entry exists. read_sealed_file_as_is returns the
 * raw bytes, plus plaintext only when they decrypt. Failures carry the SealedFileWords prefix of
 * the failing step before the OS text, and ScopedFileSteps swaps in FileSteps to fake system
 * calls.
 */
#include "workspace/sealed_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "support/temp_dir.h"
#include "workspace/container.h"

namespace tavin {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_file;
using testing::write_file;

// Prefixes for the seal, folder and write steps. Tests match whole messages, such as "write: No
// space left on device (os error 28)".
const SealedFileWords kWords{"seal: ", "folder: ", "write: "};

PlaintextSource pieces_of(std::vector<std::string> pieces) {
  // The source owns its pieces and stops at the first piece the sink refuses.
  return [pieces = std::move(pieces)](const PlaintextSink& put) {
    for (const std::string& piece : pieces) {
      if (!put(piece)) return;
    }
  };
}

std::string opened(const fs::path& path) {
  // On failure this records the error and returns empty, so the caller's comparison fails too.
  Result<std::string> plaintext = decrypt_data(read_file(path));
  EXPECT_TRUE(plaintext.ok()) << plaintext.error();
  return plaintext.ok() ? plaintext.value() : std::string();
}

TEST(SealedFileTest, WritesThePiecesSealedIntoANewFolderAndNotesTheVersion) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
  } cases[] = {
      {"nothing", {}},
      {"one piece", {"[USER]=root,h,admin\n"}},
      {"pieces, an empty one among them", {"{\"a\":", "", std::string(70000, 'x'), "}"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two missing folder levels per case force the write to create folders.
    const fs::path path = dir / c.name / "deeper" / "w.tdb";
    FileVersion written;
    WriteWatch watch;
    watch.written = &written;
    ASSERT_TRUE(write_sealed_file(path, kWords, pieces_of(c.pieces), watch).ok());
    std::string whole;
    for (const std::string& piece : c.pieces) whole += piece;
    EXPECT_EQ(opened(path), whole);
    // The noted version equals what file_version_of reads back from the new file.
    EXPECT_EQ(written, file_version_of(path).value());
  }
}

// Every write call fails, so the first piece's write already does.
class FullDisk : public FileSteps {
 public:
  ssize_t write(int, const void*, size_t) override {
    // ENOSPC is errno 28, which appears as "os error 28" in the expected message.
    errno = ENOSPC;
    return -1;
  }
};

TEST(SealedFileTest, AFailedWriteLeavesTheOldFileAndNamesItsStep) {
  struct Case {
    const char* name;
    std::string file;  // under the test folder
    bool full_disk;
    bool refuse;  // the watch refuses the new content its name
    std::string error;
  } cases[] = {
      {"disk full", "w.tdb", true, false, "write: No space left on device (os error 28)"},
      {"refused by the watch", "w.tdb", false, true, "changed elsewhere"},
      {"folder blocked by a file", "old/w.tdb", false, false, "folder: Not a directory (os error 20)"},
      // The name would be cut at the NUL: no folder "sub" may be made.
      {"NUL in the folder's name", std::string("sub\0x/w.tdb", 11), false, false,
       "write: Invalid argument (os error 22)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "old", "the old bytes");
    write_file(dir / "w.tdb", "the old bytes");
    FullDisk full;
    std::optional<ScopedFileSteps> seam;
    if (c.full_disk) seam.emplace(full);
    WriteWatch watch;
    // The hook's error comes back as it is, with no step prefix.
    if (c.refuse) watch.before_naming = [] { return Status(make_error("changed elsewhere")); };
    int refused_puts = 0;
    const PlaintextSource source = [&](const PlaintextSink& put) {
      // Counts puts the sink refused. The full disk refuses all three. Zero means the source never
      // ran or every piece was taken.
      for (int i = 0; i < 3; ++i) refused_puts += put("a piece") ? 0 : 1;
    };

    const Status status = write_sealed_file(dir.path() / c.file, kWords, source, watch);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.error);
    // Once the file cannot take a piece, the source is told to stop.
    EXPECT_EQ(refused_puts, c.full_disk ? 3 : 0);
    // Whatever failed, the old file and the blocking file "old" keep their bytes.
    EXPECT_EQ(read_file(dir / "w.tdb"), "the old bytes");
    EXPECT_EQ(read_file(dir / "old"), "the old bytes");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    // Two entries means no temporary file or folder is left behind.
    EXPECT_EQ(names.size(), 2u) << "no temporary file or folder is left";
  }
}

TEST(SealedFileTest, CreateRefusesWhatIsThereAndMakesNoFolderUnlessAsked) {
  TempDir dir;
  write_file(dir / "taken.tdb", "someone's bytes");
  fs::create_symlink(dir / "nowhere", dir / "dangling.tdb");
  // With no folder word, a missing folder is not created.
  const SealedFileWords no_folder{"seal: ", std::nullopt, "write: "};
  struct Case {
    const char* name;
    fs::path path;
    const SealedFileWords& words;
    std::string error;  // empty: created
  } cases[] = {
      {"an existing file", dir / "taken.tdb", kWords, "write: File exists (os error 17)"},
      {"a dangling link", dir / "dangling.tdb", kWords, "write: File exists (os error 17)"},
      {"a missing folder, not to be made", dir / "absent" / "new.tdb", no_folder,
       "write: No such file or directory (os error 2)"},
      {"a missing folder, made", dir / "made" / "new.tdb", kWords, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileVersion version;
    const Status status = create_sealed_file(c.path, c.words, "{}", version);
    if (c.error.empty()) {
      ASSERT_TRUE(status.ok()) << status.error();
      EXPECT_EQ(opened(c.path), "{}");
      EXPECT_EQ(version, file_version_of(c.path).value());
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error(), c.error);
      // A failed create leaves the version noting no file.
      EXPECT_FALSE(version.exists) << "no version is noted for a file not made";
    }
  }
  EXPECT_EQ(read_file(dir / "taken.tdb"), "someone's bytes");
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.tdb"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_FALSE(fs::exists(dir / "absent"));
}

TEST(SealedFileTest, ReadAsIsKeepsTheContainerAndOpensItOnlyUnderThisKey) {
  TempDir dir;
  const std::string sealed = encrypt_data("[USER]=root,h,admin\n").value();
  write_file(dir / "sealed.tdb", sealed);
  write_file(dir / "other.tdb", "not a container of ours");

  // The container is returned byte for byte, and plaintext appears only when it opens under the
  // current key.
  Result<SealedFileCopy> mine = read_sealed_file_as_is(dir / "sealed.tdb");
  ASSERT_TRUE(mine.ok());
  EXPECT_EQ(mine->container, sealed);
  EXPECT_EQ(mine->plaintext, "[USER]=root,h,admin\n");

  Result<SealedFileCopy> other = read_sealed_file_as_is(dir / "other.tdb");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->container, "not a container of ours");
  EXPECT_FALSE(other->plaintext.has_value());

  // A missing file gives the bare OS text, with no step prefix.
  EXPECT_EQ(read_sealed_file_as_is(dir / "missing.tdb").error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tavin
