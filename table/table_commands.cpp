#include "table/table_commands.h"

#include <cstdio>
#include <cstdlib>

#include "table/dbf_error.h"
#include "table/language_driver.h"
#include "table/system_folders.h"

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
  environment.executableFolder = ExecutableFolder();
  environment.documentsFolder = DocumentsFolder();
  environment.now = [] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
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
}

TableCommands::~TableCommands() {
  target_.SetAfterOpen(nullptr);
  target_.SetAfterPost(nullptr);
  target_.SetAfterDelete(nullptr);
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
  CreateMeasurementTable(target, environment_.languageDriver);
  OpenTable(target.string());
}

void TableCommands::OpenTable(const std::string& path) {
  target_.Close();
  std::error_code error;
  if (path.empty() || !std::filesystem::is_regular_file(path, error)) {
    window_.SetCaption(" ");
    return;
  }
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
