// Writing the account store with each of its allocations failing in turn:
// a write answered as done is on disk and its version noted, one that
// failed or ran out of memory left the old store, the next save is never
// refused as a change by another program, and the progress line is whole
// or not written at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <string>

#include "accounts/account_store.h"
#include "support/failing_allocations.h"
#include "support/temp_dir.h"
#include "workspace/container.h"

namespace tavin::testing {
namespace {

namespace fs = std::filesystem;

UserMap users_of(std::initializer_list<const char*> names) {
  UserMap users;
  for (const char* name : names) users.emplace(name, TdbUser{name, "hash", "user"});
  return users;
}

UserMap stored(const fs::path& store) {
  Result<std::string> text = decrypt_data(read_file(store));
  if (!text.ok()) {
    ADD_FAILURE() << text.error();
    return {};
  }
  return parse_users_file(text.value());
}

// Whatever went to standard output is whole lines.
void expect_whole_lines(const std::string& out) {
  EXPECT_TRUE(out.empty() || out.back() == '\n') << "a cut progress line: " << out;
}

TEST(StoreWithoutMemory, ASaveIsWholeOrNotMadeAndItsVersionIsNoted) {
  for (long long passing = 0;; ++passing) {
    SCOPED_TRACE("allocation " + std::to_string(passing) + " fails");
    TempDir dir;
    Accounts accounts{users_of({"ann"}), dir / "users.tdb", {}};
    ASSERT_TRUE(save_accounts(accounts).ok());
    accounts.users = users_of({"ann", "bob"});

    bool failed = false;
    bool saved = false;
    ::testing::internal::CaptureStdout();
    {
      FailingAllocationAt failing(passing);
      try {
        saved = save_accounts(accounts).ok();
      } catch (const std::bad_alloc&) {
      }
      failed = failing.failed();
    }
    expect_whole_lines(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(stored(accounts.store_path), saved ? users_of({"ann", "bob"}) : users_of({"ann"}));
    Status next = save_accounts(accounts);
    EXPECT_TRUE(next.ok()) << next.error();
    if (!failed) break;
  }
}

TEST(StoreWithoutMemory, ACreatedStoreIsWholeOrNotThere) {
  for (long long passing = 0;; ++passing) {
    SCOPED_TRACE("allocation " + std::to_string(passing) + " fails");
    TempDir dir;
    const fs::path store = dir / "users.tdb";
    FileVersion version;
    bool failed = false;
    bool created = false;
    ::testing::internal::CaptureStdout();
    {
      FailingAllocationAt failing(passing);
      try {
        created = create_users_file(store, users_of({"root"}), version).ok();
      } catch (const std::bad_alloc&) {
      }
      failed = failing.failed();
    }
    expect_whole_lines(::testing::internal::GetCapturedStdout());
    EXPECT_EQ(fs::directory_iterator(dir.path()) == fs::directory_iterator(), !created) << "a file left behind";
    if (created) {
      EXPECT_EQ(stored(store), users_of({"root"}));
      Result<FileVersion> now = file_version_of(store);
      ASSERT_TRUE(now.ok());
      EXPECT_TRUE(*now == version) << "the version written is not noted";
    }
    if (!failed) break;
  }
}

}  // namespace
}  // namespace tavin::testing
