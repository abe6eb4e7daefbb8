/*
 * Mirrors the open measurement table into a TrendStore for plotting and reports appended rows for
 * the alarms. Bursts of table data changes collapse into one queued Sync. Sync detects a reopened
 * or different table, decodes rows past seen_ for rowsStored, and reconciles deleted rows by their
 * N. It then fills the store, either directly or in timed slices through LoadSlice. The store is
 * filled only after SetLoading(true) or while it already holds rows.
 */
#include "app/trend_feed.h"

#include <QElapsedTimer>
#include <QTimer>

namespace ionlog::app {
namespace {

// Time one slice of a big table may take before the window gets its events again.
constexpr qint64 kSliceMs = 12;
// So many new rows are read at once; more are read in slices.
constexpr std::uint32_t kDirectRows = 4096;

}  // namespace

TrendFeed::TrendFeed(table::MeasurementTable& table, QObject* parent)
    : QObject(parent), table_(table) {
  qRegisterMetaType<std::vector<ionlog::trend::TrendRow>>();
  // The listener captures this, so the destructor removes it before the feed goes away.
  listener_ = table_.AddListener([this](table::MeasurementTable::Change change) {
    if (change == table::MeasurementTable::Change::kData) Schedule();
  });
  // The first Sync sets open_, path_, the decoder and seen_ from the table as it is now, so rows
  // already there are never reported as new.
  Sync();
}

TrendFeed::~TrendFeed() {
  table_.RemoveListener(listener_);
}

void TrendFeed::SetLoading(bool wanted) {
  if (wanted == wanted_) return;
  wanted_ = wanted;
  if (wanted_) Schedule();
}

bool TrendFeed::Complete() const {
  // With no table open there is nothing to miss, so the feed counts as complete.
  return !open_ || store_.Size() == FileRows();
}

void TrendFeed::SyncNow() {
  pending_ = false;
  Sync();
  // Reads without slicing until the store reaches the table's end, as long as loading is wanted.
  while (wanted_ && open_ && !ReadIntoStore(UINT32_MAX)) {
  }
}

void TrendFeed::Adopt(trend::TrendStore store, trend::SeriesCatalog catalog) {
  store_ = std::move(store);
  catalog_ = std::move(catalog);
  emit storeChanged();
}

// Table changes come in bursts and from inside table operations: look once the burst is over.
void TrendFeed::Schedule() {
  if (pending_) return;
  pending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // SyncNow clears pending_, which turns a call already queued here into a no-op.
        if (!pending_) return;
        pending_ = false;
        Sync();
      },
      Qt::QueuedConnection);
}

std::uint32_t TrendFeed::FileRows() const {
  return table_.IsOpen() ? table_.File().RecordCount() : 0;
}

std::int64_t TrendFeed::NAt(std::size_t k) const {
  std::string record;
  // Record numbers start at 1, so store index k is record k + 1.
  table_.File().ReadRecord(static_cast<std::uint32_t>(k + 1), record);
  return decoder_->N(record);
}

void TrendFeed::Reset() {
  open_ = table_.IsOpen();
  path_ = open_ ? table_.Path() : std::filesystem::path();
  decoder_.reset();
  if (open_) decoder_.emplace(table_.File().Fields());
  // If the decoder cannot use the table's fields, decoder_ stays empty, and Sync stops before
  // reading any rows.
  if (decoder_ && !decoder_->Valid()) decoder_.reset();
  // Rows present at opening count as seen and never go through rowsStored.
  seen_ = FileRows();
  store_.Clear();
  catalog_.Clear();
  emit storeChanged();
}

void TrendFeed::ReloadStore() {
  store_.Clear();
  catalog_.Clear();
}

void TrendFeed::Sync() {
  try {
    // A different open state or a different path means another table, so Reset drops the store and
    // emits storeChanged.
    if (table_.IsOpen() != open_ || (open_ && table_.Path() != path_)) Reset();
    if (!open_ || !decoder_) return;
    const std::uint32_t rows = FileRows();

    // New rows for the alarms.
    if (rows > seen_) {
      std::vector<trend::TrendRow> added;
      table_.File().ReadRecords(seen_ + 1, rows - seen_, buffer_);
      const std::size_t length = static_cast<std::size_t>(table_.File().RecordLength());
      for (std::uint32_t i = 0; i < rows - seen_; ++i) {
        added.push_back(decoder_->Decode(std::string_view(buffer_).substr(i * length, length)));
      }
      seen_ = rows;
      emit rowsStored(added);
    } else {
      seen_ = rows;
    }

    // When no plot wants the rows and nothing is stored, only the alarm path above runs.
    if (!wanted_ && store_.Size() == 0) return;
    bool changed = false;
    if (store_.Size() > rows) {
      // When the table shrank, FindDeletedRows matches the stored Ns against the file's Ns, read
      // through NAt. If it cannot place the deletions, the store is cleared and refilled.
      const auto erase = trend::FindDeletedRows(store_.Ns(), rows, [this](std::size_t k) {
        return NAt(k);
      });
      if (!erase) {
        ReloadStore();
      } else {
        for (std::size_t p : *erase) store_.Erase(p);
        store_.Truncate(rows);
      }
      changed = true;
    } else if (store_.Size() > 0 && NAt(store_.Size() - 1) != store_.Ns().back()) {
      // The rows are others than those stored (cleared and refilled in one pause).
      ReloadStore();
      changed = true;
    }
    if (store_.Size() < rows) {
      // A gap of up to kDirectRows rows is read at once. For example, 4096 missing rows are read
      // here, while 4097 go through LoadSlice.
      if (rows - store_.Size() <= kDirectRows) {
        ReadIntoStore(UINT32_MAX);
        changed = true;
      } else if (!sliceQueued_) {
        sliceQueued_ = true;
        QTimer::singleShot(0, this, &TrendFeed::LoadSlice);
      }
    }
    if (changed) emit storeChanged();
  } catch (const std::exception&) {
    // A table that cannot be read is not plotted; the grid reports its errors.
    ReloadStore();
    emit storeChanged();
  }
}

bool TrendFeed::ReadIntoStore(std::uint32_t limit) {
  if (!open_ || !decoder_) return true;
  const table::DbfFile& file = table_.File();
  const std::uint32_t rows = file.RecordCount();
  const std::size_t length = static_cast<std::size_t>(file.RecordLength());
  std::uint32_t read = 0;
  if (store_.Size() == 0) store_.Reserve(rows);
  while (store_.Size() < rows && read < limit) {
    const auto first = static_cast<std::uint32_t>(store_.Size()) + 1;
    // Each read is bounded by the rows left, the file's chunk size and the remaining limit.
    const std::uint32_t count = std::min({rows - first + 1, file.RecordsPerChunk(), limit - read});
    file.ReadRecords(first, count, buffer_);
    for (std::uint32_t i = 0; i < count; ++i) {
      const trend::TrendRow row =
          decoder_->Decode(std::string_view(buffer_).substr(i * length, length));
      store_.Append(row.time, row.value, row.temperature,
                    catalog_.ValueSeries(row.unit, row.channel),
                    catalog_.TemperatureSeries(row.channel), row.n, row.polled);
    }
    read += count;
  }
  return store_.Size() >= rows;
}

void TrendFeed::LoadSlice() {
  sliceQueued_ = false;
  if (!wanted_ || !open_ || !decoder_ || !table_.IsOpen()) return;
  QElapsedTimer timer;
  timer.start();
  bool done = false;
  try {
    // Reads chunk after chunk until about kSliceMs have passed, then yields to the event loop.
    // Another slice is queued if rows remain.
    while (!done && timer.elapsed() < kSliceMs) {
      done = ReadIntoStore(table_.File().RecordsPerChunk());
    }
  } catch (const std::exception&) {
    ReloadStore();
    done = true;
  }
  emit storeChanged();
  if (!done) {
    sliceQueued_ = true;
    QTimer::singleShot(0, this, &TrendFeed::LoadSlice);
  }
}

}  // namespace ionlog::app
