#include "table/table_commands.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <utility>

#include "table/dbf_error.h"
#include "table/language_driver.h"
#include "table/path_text.h"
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

std::filesystem::path IndexPathOf(const std::filesystem::path& path) {
  return std::filesystem::path(path).replace_extension(".mdx");
}

// The same file, or the same place when one of them does not exist yet.
bool SamePlace(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  if (std::filesystem::equivalent(a, b, error)) return true;
  return std::filesystem::weakly_canonical(a, error) == std::filesystem::weakly_canonical(b, error);
}

}  // namespace

TableEnvironment TableEnvironment::System() {
  TableEnvironment environment;
  environment.executableFolder = ExecutableFolder();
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

namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The stem of a series: the name without its extension and a trailing number.
std::string SeriesStem(const std::filesystem::path& path) {
  std::string stem = PathText(path.stem());
  while (!stem.empty() && std::isdigit(static_cast<unsigned char>(stem.back()))) stem.pop_back();
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  return stem;
}

// The trailing number of a name's stem; 1 when it has none ("DATA.DBF" comes before "DATA 2").
int SeriesNumber(const std::filesystem::path& path) {
  const std::string stem = PathText(path.stem());
  std::size_t digits = stem.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(stem[digits - 1]))) --digits;
  if (digits == stem.size() || stem.size() - digits > 9) return 1;
  return std::atoi(stem.c_str() + digits);
}

// Names in the folder, in lower case, with the name as it is.
std::map<std::string, std::filesystem::path> FolderNames(const std::filesystem::path& folder) {
  std::map<std::string, std::filesystem::path> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(
           folder.empty() ? std::filesystem::path(".") : folder, error)) {
    names.emplace(Lower(PathText(entry.path().filename())), entry.path().filename());
  }
  return names;
}

}  // namespace

std::vector<std::filesystem::path> SeriesTables(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> tables;
  std::error_code error;
  if (std::filesystem::exists(path, error)) tables.push_back(path);
  const std::string stem = SeriesStem(path);
  const std::string extension = PathText(path.extension());
  const std::filesystem::path folder = path.parent_path();
  const auto names = FolderNames(folder);
  // The highest number that exists ends the series; gaps (a table removed by hand) are skipped.
  int highest = 0;
  for (const auto& [lower, name] : names) {
    const std::string prefix = Lower(stem + " ");
    if (!lower.starts_with(prefix) || !lower.ends_with(Lower(extension))) continue;
    const std::string number =
        lower.substr(prefix.size(), lower.size() - prefix.size() - extension.size());
    if (number.empty() || number.size() > 9 ||
        number.find_first_not_of("0123456789") != std::string::npos || number[0] == '0') {
      continue;
    }
    highest = std::max(highest, std::atoi(number.c_str()));
  }
  for (int n = std::max(2, SeriesNumber(path) + 1); n <= highest; ++n) {
    const auto it = names.find(Lower(stem + " " + std::to_string(n) + extension));
    if (it != names.end()) tables.push_back(folder / it->second);
  }
  return tables;
}

std::vector<std::string> ReadTableKeys(const std::filesystem::path& path) {
  auto device = OpenFileForInspection(path);
  if (!device) throw EDbfError("Unable to open file \"" + PathText(path) + "\"");
  const auto file = DbfFile::Open(std::move(device), path, OpenMode::kShared);
  std::vector<int> keyFields;
  try {
    keyFields = KeyFieldIndexes(*file);
  } catch (const EDbfError&) {
    return {};  // a table without the key holds no keys to carry
  }
  std::vector<std::string> keys;
  keys.reserve(file->RecordCount());
  std::string buffer;
  const auto length = static_cast<std::size_t>(file->RecordLength());
  for (std::uint32_t first = 1; first <= file->RecordCount();) {
    const std::uint32_t count = std::min(file->RecordsPerChunk(), file->RecordCount() - first + 1);
    file->ReadRecords(first, count, buffer);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::string_view record = std::string_view(buffer).substr(i * length, length);
      if (record[0] == kDeletedFlag) continue;
      std::string key;
      AppendRecordKey(file->Fields(), keyFields, record, key);
      keys.push_back(std::move(key));
    }
    first += count;
  }
  return keys;
}

std::filesystem::path NextTableInSeries(const std::filesystem::path& path) {
  const std::string stem = SeriesStem(path);
  // Names taken in the folder, in lower case: a case-sensitive file system could hold
  // "DATA 2.dbf" beside a "data 2.DBF" that another system would see as the same file.
  const std::filesystem::path folder = path.parent_path();
  std::set<std::string> taken;
  for (const auto& [lower, name] : FolderNames(folder)) taken.insert(lower);
  auto lower = Lower;
  const std::string extension = PathText(path.extension());
  for (int n = 2;; ++n) {
    const std::string name = stem + " " + std::to_string(n);
    if (taken.count(lower(name + extension)) == 0 && taken.count(lower(name + ".mdx")) == 0) {
      return folder / PathFromText(name + extension);
    }
  }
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

std::filesystem::path TableCommands::NewTableFolder() const {
  const std::filesystem::path& beside = environment_.executableFolder;
  // An installed program's folder belongs to the system's packages, even for root.
  if (!beside.empty() && IsWritableFolder(beside) && !IsSystemLocation(beside)) return beside;
  return environment_.documentsFolder;
}

std::filesystem::path TableCommands::DefaultTablePath() const {
  const std::string name = "Data " + FolderStamp(environment_.now());
  std::error_code error;
  std::filesystem::path folder = NewTableFolder() / name;
  std::filesystem::create_directories(folder, error);
  if (!IsWritableFolder(folder)) {
    folder = environment_.documentsFolder / name;
    std::filesystem::create_directories(folder, error);
  }
  return folder / kDefaultFileName;
}

void TableCommands::RefuseTheOpenIndex(const std::filesystem::path& path) const {
  if (!target_.IsOpen()) return;
  const std::filesystem::path index = IndexPathOf(path);
  if (!SamePlace(index, IndexPathOf(target_.Path()))) return;
  throw EDbfError("Cannot write \"" + PathText(path) + "\": its index file \"" + PathText(index) +
                  "\" belongs to the open table \"" + PathText(target_.Path()) +
                  "\". Choose another name.");
}

void TableCommands::NewTable(const std::string& path) {
  const std::filesystem::path target =
      path.empty() ? DefaultTablePath() : PathFromText(path);
  // Replacing the open table itself is fine; another table beside it whose name differs only
  // in its extension would share its index file.
  if (!(target_.IsOpen() && SamePlace(target, target_.Path()))) RefuseTheOpenIndex(target);
  CloseOpen();
  try {
    CreateMeasurementTable(target, environment_.languageDriver);
  } catch (const EDbfError&) {
    // The folder made for a default table goes with it when the table could not be made.
    std::error_code error;
    if (path.empty()) std::filesystem::remove(target.parent_path(), error);
    throw;
  }
  struct Flag {
    bool& flag;
    ~Flag() { flag = false; }
  } made{newTable_ = true};
  OpenTable(PathText(target));
}

void TableCommands::CloseOpen() {
  if (tableClosing_ && target_.IsOpen()) tableClosing_(target_.Path());
  target_.Close();
}

void TableCommands::TellOpened(TableOrigin origin) {
  if (tableOpened_ && target_.IsOpen()) tableOpened_(target_.Path(), origin);
}

bool TableCommands::PrepareOpen(const std::string& path) {
  std::error_code error;
  const std::filesystem::path file = PathFromText(path);
  if (path.empty() || !std::filesystem::is_regular_file(file, error)) {
    CloseOpen();
    window_.SetCaption(" ");
    return false;
  }
  // A file that would be refused is refused while the current table is still open, and is
  // left exactly as it is. The open table itself has passed already.
  const bool reopening =
      target_.IsOpen() && std::filesystem::equivalent(target_.Path(), file, error);
  if (!reopening) CheckMeasurementFile(file);
  CloseOpen();
  return true;
}

void TableCommands::ShowOpened(const std::string& path) {
  TellOpened(newTable_ ? (continuing_ ? TableOrigin::kContinued : TableOrigin::kNew)
                       : TableOrigin::kOpened);
  // The table is held open throughout; what a reopen would show is shown again.
  TargetDbfAfterPost();
  window_.StoreDb(path);
  window_.SetCaption("Чтение данных - " + path);
  target_.Last();
}

void TableCommands::OpenTable(const std::string& path) {
  if (!PrepareOpen(path)) return;
  target_.OpenIndexed(PathFromText(path));
  ShowOpened(path);
}

PendingOpen::PendingOpen(std::filesystem::path path, std::function<void()> done)
    : path_(std::move(path)) {
  // Told on the reading thread; handed to the window when the table is taken over.
  table_.SetIndexWriteFailed([this](const std::string& reason) {
    indexFailures_.push_back(reason);
  });
  thread_ = std::thread([this, done = std::move(done)] {
    LoadControl control;
    control.cancel = &cancel_;
    control.progress = [this](std::uint32_t rows, std::uint32_t total) {
      rowsTotal_ = total;
      rowsDone_ = rows;
    };
    try {
      table_.OpenIndexed(path_, control);
    } catch (...) {
      error_ = std::current_exception();
    }
    done_ = true;
    if (done) done();
  });
}

PendingOpen::~PendingOpen() {
  Cancel();
}

std::pair<std::uint32_t, std::uint32_t> PendingOpen::Progress() const {
  return {rowsDone_.load(), rowsTotal_.load()};
}

void PendingOpen::Cancel() {
  cancel_ = true;
  Wait();
}

void PendingOpen::Wait() {
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<PendingOpen> TableCommands::BeginOpen(const std::string& path,
                                                      std::function<void()> done) {
  if (!PrepareOpen(path)) return nullptr;
  return std::unique_ptr<PendingOpen>(new PendingOpen(PathFromText(path), std::move(done)));
}

void TableCommands::FinishOpen(PendingOpen& pending) {
  pending.Wait();
  // A table without its key fields stays open, as OpenTable leaves it.
  if (pending.table_.IsOpen()) target_.TakeOver(pending.table_);
  for (const auto& reason : pending.indexFailures_) {
    window_.ShowTableStatus(std::string(kIndexNotWrittenStatus) + reason);
  }
  pending.indexFailures_.clear();
  if (pending.error_) std::rethrow_exception(std::exchange(pending.error_, nullptr));
  ShowOpened(PathText(pending.Path()));
}

void TableCommands::CloseTable() {
  CloseOpen();
}

void TableCommands::CopyTable(const std::string& path) {
  WriteTableCopy(path);
  CloseOpen();
  OpenTable(path);
}

void TableCommands::WriteTableCopy(const std::string& path) {
  const DbfFile& source = target_.File();
  const std::filesystem::path file = PathFromText(path);
  RefuseTheOpenIndex(file);
  std::vector<DbfFieldDef> fields(source.Fields().begin(), source.Fields().end());
  DbfFile::Create(file, TableLevel::kDbase3, fields, {});
  {
    MeasurementTable dest;
    dest.Open(file);
    // The copy's index file is written once, after its rows.
    dest.AppendCopiesOf(target_, target_.HasKeyIndex());
    dest.Close();
  }
  if (tableCopied_) tableCopied_(target_.Path(), file);
}

bool TableCommands::ContinueWhenFull() {
  if (!target_.IsOpen() || target_.RecordCount() == 0) return false;
  const auto n = target_.FindField("N");
  if (!n || !n->IsNumber()) return false;
  target_.Last();
  const std::string next = std::to_string(n->AsInteger() + 1);
  if (next.size() <= static_cast<std::size_t>(n->Definition().length)) return false;
  // The keys stored so far go with the series, so a notebook read again is not stored twice.
  std::vector<std::string> keys = target_.CarriedKeys();
  for (auto& [key, record] : target_.KeyIndexEntries()) keys.push_back(key);
  const std::filesystem::path path = NextTableInSeries(target_.Path());
  continuing_ = true;
  try {
    NewTable(PathText(path));
  } catch (...) {
    continuing_ = false;
    throw;
  }
  continuing_ = false;
  target_.CarryKeys(std::move(keys));
  window_.ShowTableStatus(std::string(kTableFullStatus) + PathText(path.filename()));
  return true;
}

void TableCommands::TargetDbfAfterPost() {
  window_.ShowRecordCount(std::to_string(target_.RecordCount()) + " records");
}

void TableCommands::TargetDbfAfterDelete() {
  const std::filesystem::path path = target_.Path();
  if (beforePack_) beforePack_(path);
  try {
    target_.Pack();
    target_.RebuildIndexes();
  } catch (...) {
    if (afterPack_) afterPack_(path, target_.IsOpen() ? target_.RecordCount() : 0);
    throw;
  }
  if (afterPack_) afterPack_(path, target_.RecordCount());
  TargetDbfAfterPost();
}

}  // namespace ionlog::table
