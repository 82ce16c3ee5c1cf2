// A fresh folder under the system's temporary folder, removed with its
// content when the object goes away.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tavin::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` as the whole content of `path` (test set-up helper).
void write_file(const std::filesystem::path& path, std::string_view bytes);
// The whole content of `path`; fails the test when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace tavin::testing
