// Every test process runs with its own home, data and configuration folders
// and a fixed file key (see test_env.cc); nothing touches the real home.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace tavin::testing {

// The private folder that HOME, XDG_DATA_HOME and XDG_CONFIG_HOME point into.
const std::filesystem::path& test_home();

// The value TAVIN_ENCRYPTION_KEY has at the start of every test.
inline constexpr const char* kTestFileKey = "unit-test-file-key";

// Sets or removes an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace tavin::testing
