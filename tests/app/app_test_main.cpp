#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <system_error>

// The windows run offscreen; virtual ports go to a private runtime folder of this process.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::string runtime =
      (std::filesystem::temp_directory_path() / "ionlog-app-tests-XXXXXX").string();
  if (mkdtemp(runtime.data()) == nullptr) return 1;
  qputenv("XDG_RUNTIME_DIR", runtime.c_str());
  QApplication app(argc, argv);
  app.setApplicationName("ionlog");
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(runtime, ignored);
  return result;
}
