// Every test process runs with its own home, data and configuration folders
// and a fixed file key (see test_env.cc); nothing touches the real home.
#pragma once

#include <filesystem>

namespace tavin::testing {

// The private folder that HOME, XDG_DATA_HOME and XDG_CONFIG_HOME point into.
const std::filesystem::path& test_home();

// The value TAVIN_ENCRYPTION_KEY has at the start of every test.
inline constexpr const char* kTestFileKey = "unit-test-file-key";

}  // namespace tavin::testing
