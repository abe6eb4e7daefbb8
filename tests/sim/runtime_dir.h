#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace ionlog::sim::testing {

// Points XDG_RUNTIME_DIR at a fresh temporary folder for the test, so the virtual-port folder
// is the test's own.
class RuntimeDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
    std::string pattern = (std::filesystem::temp_directory_path() / "ionlog-sim-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    runtime_ = pattern;
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::error_code ec;
    std::filesystem::remove_all(runtime_, ec);
  }
  std::filesystem::path Ports() const { return runtime_ / "ionlog" / "ports"; }

 private:
  std::filesystem::path runtime_;
  std::optional<std::string> saved_;
};

}  // namespace ionlog::sim::testing
