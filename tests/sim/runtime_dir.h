#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/scoped_env.h"

namespace ionlog::sim::testing {

// Points XDG_RUNTIME_DIR at a fresh temporary folder for the test, so the virtual-port folder
// is the test's own.
class RuntimeDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "ionlog-sim-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    runtime_ = pattern;
    env_.emplace("XDG_RUNTIME_DIR", runtime_.string());
  }
  void TearDown() override {
    env_.reset();
    std::error_code ec;
    std::filesystem::remove_all(runtime_, ec);
  }
  std::filesystem::path Ports() const { return runtime_ / "ionlog" / "ports"; }

 private:
  std::filesystem::path runtime_;
  std::optional<test::ScopedEnv> env_;
};

}  // namespace ionlog::sim::testing
