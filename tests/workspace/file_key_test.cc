/*
 * Tests how the encryption key is chosen and stored. get_encryption_key reads TAVIN_ENCRYPTION_KEY
 * on every call and falls back to whatever install_default_key last installed. default_key_folder
 * picks the settings folder from XDG_CONFIG_HOME or HOME. load_or_create_default_key reads
 * default.key in a folder, or creates it there with private permissions. load_default_key_setting
 * chains the folder and the file and installs the key, but only while the variable is unset.
 */
#include "workspace/file_key.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_env.h"

namespace tavin {
namespace {

using testing::ScopedEnv;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Builds an expected key: the given bytes at the front and zeros after them, so "abc" gives a, b,
// c followed by 29 zero bytes.
FileKey key_of(std::string_view bytes) {
  FileKey key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

const FileKey kDefault = key_of("0123456789abcdefghijklmnopqrstuv");

class FileKeyTest : public ::testing::Test {
 protected:
  // The installed default is process-wide, and VariableIsReadAtEveryCall replaces it, so it is
  // reset before each test to keep results independent of test order.
  void SetUp() override { install_default_key(kDefault); }
};

TEST_F(FileKeyTest, VariableGivesItsFirst32BytesZeroPadded) {
  const std::string a31(31, 'a');
  // The variable is cut by bytes, not characters: 31 'a' plus a four-byte character keeps only
  // that character's first byte, and "Zoë" gives its four UTF-8 bytes.
  const struct {
    std::string value;
    FileKey key;
  } cases[] = {
      {"abc", key_of("abc")},
      {"", FileKey{}},  // the all-zero key, not the default setting
      {std::string(32, 'k'), key_of(std::string(32, 'k'))},
      {std::string(32, 'k') + "tail one", key_of(std::string(32, 'k'))},
      {std::string(32, 'k') + "another tail", key_of(std::string(32, 'k'))},
      {a31 + "\xf0\x9f\x98\x80", key_of(a31 + "\xf0")},  // cut inside a character
      {"Zoë", key_of("Zo\xc3\xab")},
  };
  for (const auto& c : cases) {
    // ScopedEnv sets the variable for one iteration and restores it when the iteration ends.
    ScopedEnv env("TAVIN_ENCRYPTION_KEY", c.value.c_str());
    EXPECT_EQ(get_encryption_key(), c.key) << c.value;
  }
}

TEST_F(FileKeyTest, UnsetOrNonUtf8VariableUsesTheDefaultSetting) {
  // The null pointer leaves the variable unset. The other two values are invalid UTF-8 (0xC0 0xAF
  // is an overlong form), and the whole value is dropped for the default rather than cut at the
  // bad byte.
  for (const char* value : {static_cast<const char*>(nullptr), "\xff\xfe", "ok\xc0\xaf"}) {
    ScopedEnv env("TAVIN_ENCRYPTION_KEY", value);
    EXPECT_EQ(get_encryption_key(), kDefault) << (value ? value : "(unset)");
  }
}

TEST_F(FileKeyTest, VariableIsReadAtEveryCall) {
  ScopedEnv env("TAVIN_ENCRYPTION_KEY", "first");
  EXPECT_EQ(get_encryption_key(), key_of("first"));
  ::setenv("TAVIN_ENCRYPTION_KEY", "second", 1);
  EXPECT_EQ(get_encryption_key(), key_of("second"));
  // A default installed after earlier calls is the one used once the variable is gone.
  install_default_key(key_of("other default"));
  ::unsetenv("TAVIN_ENCRYPTION_KEY");
  EXPECT_EQ(get_encryption_key(), key_of("other default"));
}

// XDG_CONFIG_HOME counts only when it is absolute, so a relative or empty value falls back to
// HOME/.config. With HOME unset or empty there is no folder, and the error names HOME.
TEST(DefaultKeyFolderTest, FollowsXdgConfigHomeElseHome) {
  const struct {
    const char* xdg;
    const char* home;
    const char* folder;  // nullptr: an error
  } cases[] = {
      {"/cfg", "/home/ann", "/cfg/ambervalesoft.tavindb"},
      {"relative/cfg", "/home/ann", "/home/ann/.config/ambervalesoft.tavindb"},
      {"", "/home/ann", "/home/ann/.config/ambervalesoft.tavindb"},
      {nullptr, "/home/ann", "/home/ann/.config/ambervalesoft.tavindb"},
      {nullptr, nullptr, nullptr},
      {"", "", nullptr},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    Result<std::filesystem::path> folder = default_key_folder();
    if (c.folder) {
      ASSERT_TRUE(folder.ok()) << folder.error();
      EXPECT_EQ(*folder, c.folder);
    } else {
      ASSERT_FALSE(folder.ok());
      EXPECT_NE(folder.error().find("HOME"), std::string::npos) << folder.error();
    }
  }
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // Masking with 07777 drops the file-type bits and keeps the permission bits, so a regular file
  // with st_mode 0100600 gives 0600.
  return info.st_mode & 07777;
}

TEST(DefaultKeyFileTest, MissingFileIsCreatedPrivateAndThenKept) {
  TempDir dir;
  const std::filesystem::path folder = dir / "config" / "ambervalesoft.tavindb";
  // The folder's parents are missing too, so the call must create every level.
  Result<FileKey> first = load_or_create_default_key(folder);
  ASSERT_TRUE(first.ok()) << first.error();

  const std::filesystem::path file = folder / "default.key";
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(folder), 0700u);
  const std::string content = read_file(file);
  ASSERT_EQ(content.size(), 33u);
  EXPECT_EQ(content.back(), '\n');
  // A generated key is 32 characters between 0x21 and 0x7E (no space or control bytes), followed
  // by one newline.
  for (char c : content.substr(0, 32)) EXPECT_TRUE(c > 0x20 && c < 0x7F) << int(c);
  EXPECT_EQ(*first, key_of(content.substr(0, 32)));
  // Only the key file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);

  Result<FileKey> again = load_or_create_default_key(folder);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(read_file(file), content);

  TempDir other;
  // A fresh folder gets a different key, so keys are generated rather than fixed.
  EXPECT_NE(load_or_create_default_key(other.path()).value(), *first);
}

TEST(DefaultKeyFileTest, RacingCreatorsAgreeOnOneKey) {
  TempDir dir;
  std::vector<Result<FileKey>> keys(8, make_error("not run"));
  std::vector<std::thread> threads;
  // Eight threads race to create the file in one empty folder. All must return the same key and
  // leave exactly one entry, so no creator may overwrite another's file.
  for (auto& key : keys) threads.emplace_back([&] { key = load_or_create_default_key(dir.path()); });
  for (auto& t : threads) t.join();
  for (const auto& key : keys) {
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(*key, *keys[0]);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(DefaultKeyFileTest, WellFormedFilesAreRead) {
  // This key contains spaces, which generated keys never have; reading accepts them anyway.
  const std::string key32 = "A key of 32 printable chars: ~!?";
  for (const std::string& content : {key32, key32 + "\n"}) {
    TempDir dir;
    write_file(dir / "default.key", content);
    Result<FileKey> key = load_or_create_default_key(dir.path());
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(*key, key_of(key32));
  }
}

TEST(DefaultKeyFileTest, MalformedFileIsRefusedAndLeftAlone) {
  const std::string key32(32, 'q');
  // Exactly 32 bytes, optionally followed by one "\n", is the only accepted form. These cases miss
  // it by length, extra or CRLF endings, a tab, a cut UTF-8 byte, or a leading newline.
  const std::string cases[] = {
      "",
      "\n",
      std::string(31, 'q'),
      std::string(31, 'q') + "\n",
      key32 + "q",
      key32 + "\n\n",
      key32 + "\r\n",
      std::string(16, 'q') + "\t" + std::string(15, 'q'),
      std::string(31, 'q') + "\xc3",
      "\n" + key32,
  };
  for (const std::string& content : cases) {
    TempDir dir;
    const std::filesystem::path file = dir / "default.key";
    write_file(file, content);
    Result<FileKey> key = load_or_create_default_key(dir.path());
    ASSERT_FALSE(key.ok()) << ::testing::PrintToString(content);
    EXPECT_NE(key.error().find(file.string()), std::string::npos) << key.error();
    EXPECT_NE(key.error().find("malformed"), std::string::npos) << key.error();
    // A malformed file is reported with its path and never regenerated over.
    EXPECT_EQ(read_file(file), content);
  }
}

// Read permission for the group or others is worth one warning; the key is
// used all the same. The line names the file and never shows the key.
TEST(DefaultKeyFileTest, SettingOthersMayReadIsUsedWithOneWarning) {
  const std::string key32 = "A key of 32 printable chars: ~!?";
  // Only read bits for the group (040) or others (004) warn. Write bits alone (0620, 0602) and
  // 0400 stay silent, and the mode is shown as four octal digits.
  const struct {
    mode_t mode;
    const char* shown;  // nullptr: no warning
  } cases[] = {
      {0600, nullptr}, {0400, nullptr}, {0620, nullptr}, {0602, nullptr},
      {0644, "0644"},  {0640, "0640"},  {0604, "0604"},  {0444, "0444"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << std::oct << c.mode);
    TempDir dir;
    const std::filesystem::path file = dir / "default.key";
    write_file(file, key32 + "\n");
    // chmod sets the exact mode under test, whatever mode write_file gave the file.
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    ::testing::internal::CaptureStderr();
    Result<FileKey> key = load_or_create_default_key(dir.path());
    // Capturing stderr around this one call alone proves the warning is a single line.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(*key, key_of(key32));
    EXPECT_EQ(err, c.shown ? "TavinDB: warning: the default key setting " + file.string() +
                                 " can be read by other users (mode " + c.shown +
                                 "); make it private with chmod 600\n"
                           : "");
  }
}

TEST(DefaultKeyFileTest, UnreadableSettingIsAnError) {
  TempDir dir;
  // A folder in the key file's place is an error, and it is left in place, not replaced.
  std::filesystem::create_directory(dir / "default.key");
  Result<FileKey> key = load_or_create_default_key(dir.path());
  ASSERT_FALSE(key.ok());
  EXPECT_NE(key.error().find("not a regular file"), std::string::npos) << key.error();
  EXPECT_TRUE(std::filesystem::is_directory(dir / "default.key"));
}

TEST(DefaultKeyFileTest, SettingIsLeftAloneWhileTheVariableDecides) {
  TempDir dir;
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
  // An empty variable still counts as set.
  for (const char* value : {"some key", ""}) {
    ScopedEnv variable("TAVIN_ENCRYPTION_KEY", value);
    install_default_key(kDefault);
    // While the variable decides, loading succeeds without making the settings folder and without
    // installing anything.
    ASSERT_TRUE(load_default_key_setting().ok());
    EXPECT_FALSE(std::filesystem::exists(dir / "ambervalesoft.tavindb"));
    ::unsetenv("TAVIN_ENCRYPTION_KEY");
    EXPECT_EQ(get_encryption_key(), kDefault);  // nothing was installed either
  }
}

TEST(DefaultKeyFileTest, LoadingTheSettingInstallsIt) {
  TempDir dir;
  ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
  ScopedEnv variable("TAVIN_ENCRYPTION_KEY", nullptr);
  // With the variable unset, loading creates the file under XDG_CONFIG_HOME and installs its first
  // 32 bytes as the default.
  ASSERT_TRUE(load_default_key_setting().ok());
  const std::string content = read_file(dir / "ambervalesoft.tavindb" / "default.key");
  EXPECT_EQ(get_encryption_key(), key_of(content.substr(0, 32)));
}

}  // namespace
}  // namespace tavin
