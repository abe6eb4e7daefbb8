#include "table/table_commands.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "table/dbf_error.h"
#include "table/language_driver.h"

namespace ionlog::table {
namespace {

constexpr std::string_view kDefaultFileName = "DATA 1.DBF";

// "DD mm yyyy hh nn ss"
std::string FolderStamp(const std::tm& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d %02d %04d %02d %02d %02d", t.tm_mday % 100,
                (t.tm_mon + 1) % 100, (t.tm_year + 1900) % 10000, t.tm_hour % 100, t.tm_min % 100,
                t.tm_sec % 100);
  return text;
}

bool IsWritableFolder(const std::filesystem::path& folder) {
  std::error_code error;
  return std::filesystem::is_directory(folder, error) && ::access(folder.c_str(), W_OK) == 0;
}

// The XDG documents folder: $XDG_DOCUMENTS_DIR, the user-dirs file, or ~/Documents.
std::filesystem::path DocumentsFolder() {
  if (const char* dir = std::getenv("XDG_DOCUMENTS_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  const char* homeVariable = std::getenv("HOME");
  const std::string home = homeVariable != nullptr ? homeVariable : "";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::filesystem::path configFolder = config != nullptr && *config != '\0'
                                                 ? std::filesystem::path(config)
                                                 : std::filesystem::path(home) / ".config";
  std::ifstream dirs(configFolder / "user-dirs.dirs");
  for (std::string line; std::getline(dirs, line);) {
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=\"";
    if (!line.starts_with(kKey) || line.back() != '"') continue;
    std::string value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
    if (value.starts_with("$HOME")) value.replace(0, 5, home);
    if (!value.empty() && value != home && value != home + "/") return value;
  }
  return std::filesystem::path(home) / "Documents";
}

// Display updates paused for the lifetime of the guard.
class ControlsPause {
 public:
  explicit ControlsPause(MeasurementTable& table) : table_(table) { table_.DisableControls(); }
  ~ControlsPause() { table_.EnableControls(); }
  ControlsPause(const ControlsPause&) = delete;
  ControlsPause& operator=(const ControlsPause&) = delete;

 private:
  MeasurementTable& table_;
};

}  // namespace

TableEnvironment TableEnvironment::System() {
  TableEnvironment environment;
  std::error_code error;
  environment.executableFolder =
      std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
  environment.documentsFolder = DocumentsFolder();
  environment.now = [] {
    const std::time_t seconds = std::time(nullptr);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
  };
  environment.languageDriver = LanguageDriverName(CurrentUserLocale());
  return environment;
}

void CreateMeasurementTable(const std::filesystem::path& path, const std::string& languageDriver) {
  DbfFile::Create(path, TableLevel::kDbase7, MeasurementFields(), languageDriver);
}

TableCommands::TableCommands(MeasurementTable& target, TableWindow& window,
                             TableEnvironment environment)
    : target_(target), window_(window), environment_(std::move(environment)) {
  target_.SetAfterOpen([this] { TargetDbfAfterPost(); });
  target_.SetAfterPost([this] { TargetDbfAfterPost(); });
  target_.SetAfterDelete([this] { TargetDbfAfterDelete(); });
  target_.SetIndexWriteFailed([this](const std::string& reason) {
    window_.ShowTableStatus(std::string(kIndexNotWrittenStatus) + reason);
  });
}

TableCommands::~TableCommands() {
  target_.SetAfterOpen(nullptr);
  target_.SetAfterPost(nullptr);
  target_.SetAfterDelete(nullptr);
  target_.SetIndexWriteFailed(nullptr);
}

std::filesystem::path TableCommands::DefaultTablePath() const {
  const std::string name = "Data " + FolderStamp(environment_.now());
  std::error_code error;
  std::filesystem::path folder = environment_.executableFolder / name;
  std::filesystem::create_directory(folder, error);
  // A program installed in a system folder cannot write beside itself.
  if (!IsWritableFolder(folder)) {
    folder = environment_.documentsFolder / name;
    std::filesystem::create_directories(folder, error);
  }
  return folder / kDefaultFileName;
}

void TableCommands::NewTable(const std::string& path) {
  const std::filesystem::path target =
      path.empty() ? DefaultTablePath() : std::filesystem::path(path);
  target_.Close();
  try {
    CreateMeasurementTable(target, environment_.languageDriver);
  } catch (const EDbfError&) {
    // The folder made for a default table goes with it when the table could not be made.
    std::error_code error;
    if (path.empty()) std::filesystem::remove(target.parent_path(), error);
    throw;
  }
  OpenTable(target.string());
}

void TableCommands::OpenTable(const std::string& path) {
  std::error_code error;
  if (path.empty() || !std::filesystem::is_regular_file(path, error)) {
    target_.Close();
    window_.SetCaption(" ");
    return;
  }
  // A file that would be refused is refused while the current table is still open, and is
  // left exactly as it is. The open table itself has passed already.
  const bool reopening =
      target_.IsOpen() && std::filesystem::equivalent(target_.Path(), path, error);
  if (!reopening) CheckMeasurementFile(path);
  target_.Close();
  target_.Open(path);
  target_.Pack();
  target_.CreateKeyIndex();
  target_.RebuildIndexes();
  // The table is held open throughout; what a reopen would show is shown again.
  TargetDbfAfterPost();
  window_.StoreDb(path);
  window_.SetCaption("Чтение данных - " + path);
  target_.Last();
}

void TableCommands::CloseTable() {
  target_.Close();
}

void TableCommands::CopyTable(const std::string& path) {
  const DbfFile& source = target_.File();
  std::vector<DbfFieldDef> fields(source.Fields().begin(), source.Fields().end());
  DbfFile::Create(path, TableLevel::kDbase3, fields, {});
  {
    MeasurementTable dest;
    dest.Open(path);
    if (target_.HasKeyIndex()) dest.CreateKeyIndex();
    ControlsPause pause(target_);
    for (target_.First(); !target_.Eof(); target_.Next()) {
      dest.Append();
      for (int i = 0; i < target_.FieldCount(); ++i) {
        const TableField from = target_.Fields(i);
        if (!from.IsNull()) dest.Fields(i).SetAsText(from.AsText());
      }
      dest.Post();
    }
    dest.Close();
  }
  target_.Close();
  OpenTable(path);
}

void TableCommands::TargetDbfAfterPost() {
  window_.ShowRecordCount(std::to_string(target_.RecordCount()) + " records");
}

void TableCommands::TargetDbfAfterDelete() {
  target_.Pack();
  target_.RebuildIndexes();
  TargetDbfAfterPost();
}

}  // namespace ionlog::table
