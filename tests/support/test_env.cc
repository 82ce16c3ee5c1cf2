/*
 * Points HOME and the XDG data, configuration and cache variables of the test process at a new
 * temporary folder, and sets TAVIN_ENCRYPTION_KEY to the fixed test key at the start of each test.
 * test_home makes the folder once and keeps it in a function-local static. A static initializer
 * calls it and registers a global environment, which deletes the folder at teardown, along with
 * the key-reset listener.
 */
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace tavin::testing {
namespace {

std::filesystem::path make_home() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavin-home-XXXXXX").string();
  // mkdtemp replaces the X's in place, so the pattern needs a writable buffer; the process aborts
  // rather than let tests run against the real home.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  const std::filesystem::path home = pattern;
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  return home;
}

// Each test starts with the fixed test key, whatever an earlier test set.
class TestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { test_home(); }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(test_home(), ec);
  }
};

class KeyReset : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { ::setenv("TAVIN_ENCRYPTION_KEY", kTestFileKey, 1); }
};

// This runs during static initialization, so the variables are redirected before any test runs;
// gtest takes ownership of both registered objects.
const bool registered = [] {
  test_home();
  ::testing::AddGlobalTestEnvironment(new TestEnvironment);
  ::testing::UnitTest::GetInstance()->listeners().Append(new KeyReset);
  return true;
}();

}  // namespace

const std::filesystem::path& test_home() {
  static const std::filesystem::path home = make_home();
  return home;
}

}  // namespace tavin::testing
