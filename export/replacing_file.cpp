/*
 * Wraps table::FileReplacement, created synced, and rethrows each of its ReplaceError failures as
 * the FileError from Fail, which names the target path.
 */
#include "export/replacing_file.h"

#include "settings/file_error.h"

namespace ionlog::exporting {

ReplacingFile::ReplacingFile(const std::filesystem::path& path) : path_(path) {
  try {
    file_.emplace(path, table::Durability::kSynced);
  } catch (const table::ReplaceError&) {
    Fail();
  }
}

void ReplacingFile::Fail() const {
  throw settings::UnableToCreateFile(path_);
}

const std::filesystem::path& ReplacingFile::TempPath() {
  try {
    return file_->TempPath();
  } catch (const table::ReplaceError&) {
    // Fail never returns, so no value has to follow it.
    Fail();
  }
}

void ReplacingFile::Write(std::string_view bytes) {
  try {
    file_->Write(bytes);
  } catch (const table::ReplaceError&) {
    Fail();
  }
}

void ReplacingFile::Commit() {
  try {
    file_->Commit();
  } catch (const table::ReplaceError&) {
    Fail();
  }
}

}  // namespace ionlog::exporting
