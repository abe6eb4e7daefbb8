/*
 * Publishes the rows of tracked tables to an MQTT broker through libmosquitto, on a thread of its
 * own. For each table it keeps a PublishMark naming the last row of an unbroken run that the
 * broker acknowledged. Callers report tables and their growth through Track, TrackSeries,
 * RowsStored and the pack hooks, all under mutex_. Run connects and Serve loops over SendPending,
 * SendMessages and Answer; Acknowledged moves each table's mark in memory, and WriteMarks stores
 * it and lets finished tables go. A generation counter per table makes reads and acknowledgements
 * that began before the table changed count for nothing.
 */
#include "broker/publisher.h"

#include <arpa/inet.h>
#include <mosquitto.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "audit/trail.h"
#include "broker/table_rows.h"
#include "table/path_text.h"

namespace ionlog::broker {
namespace {

constexpr int kKeepAliveSeconds = 30;
// Each mosquitto_loop call waits at most this long, which bounds how soon stopping_, deadlines and
// new rows are noticed.
constexpr int kLoopMs = 50;
// At QoS 1 the broker acknowledges each publish, and Acknowledged turns these acknowledgements
// into mark progress; a row may arrive twice but is not skipped.
constexpr int kQos = 1;
// Rows handed to one connection before their acknowledgements come back.
constexpr std::size_t kWindow = 200;
// This limit bounds both the wait for the broker's CONNACK and the wait for a name lookup.
constexpr auto kConnackLimit = std::chrono::seconds(10);
constexpr auto kOfflineLimit = std::chrono::milliseconds(800);
// Marks are written at most this often while rows flow; each write is synced.
constexpr auto kMarkEvery = std::chrono::milliseconds(250);

void InitLibrary() {
  // The static's initializer runs once per process, however many Publishers are made.
  static const int once = [] { return mosquitto_lib_init(); }();
  (void)once;
}

std::string DefaultClientId() {
  char host[64] = {};
  ::gethostname(host, sizeof host - 1);
  // The process id keeps two processes on one host from sharing a client id.
  return "ionlog-" + std::string(host) + "-" + std::to_string(::getpid());
}

std::string ErrorText(int rc, int savedErrno) {
  // With MOSQ_ERR_ERRNO the cause is in errno, so callers pass the value they captured right after
  // the failing call.
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(savedErrno);
  return mosquitto_strerror(rc);
}

std::string SpoolPathFor(const std::filesystem::path& table) {
  std::filesystem::path path = table;
  path.replace_extension(".spool");
  return table::PathText(path);
}

// "n" of the first whole line of an earlier version's spool; nullopt when there is none.
std::optional<std::int64_t> FirstSpooledN(const std::filesystem::path& spool) {
  std::ifstream in(spool, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // getline sets eof only on a line that ended without a newline.
    if (in.eof()) break;  // a last line without its end was cut short
    const auto at = line.find("\"n\":");
    if (at == std::string::npos) continue;
    std::int64_t n = 0;
    std::size_t i = at + 4;
    bool any = false;
    // The digits must follow the colon directly; a line with a space or a sign there is skipped.
    // For {"n":42,...} this gives 42.
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
      n = n * 10 + (line[i++] - '0');
      any = true;
      // Accumulation stops once the value passes 10^12, and the value reached at that point is
      // returned.
      if (n > 1'000'000'000'000LL) break;
    }
    if (any) return n;
  }
  return std::nullopt;
}

bool IsNumericAddress(const std::string& host) {
  // in6_addr is the larger of the two address forms, so the buffer fits both inet_pton calls.
  unsigned char buffer[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// The system's resolver: the first address of host, as text.
std::optional<std::string> SystemResolve(const std::string& host, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    // With EAI_SYSTEM the detail is in errno.
    error = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
    return std::nullopt;
  }
  char text[NI_MAXHOST] = {};
  // The first result is turned back into numeric text, so the caller can connect to it without a
  // second lookup.
  const int named = ::getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr,
                                  0, NI_NUMERICHOST);
  ::freeaddrinfo(found);
  if (named != 0) {
    error = ::gai_strerror(named);
    return std::nullopt;
  }
  return std::string(text);
}

}  // namespace

bool PublishingAvailable() {
  return true;
}

// Maps a libmosquitto failure at a given stage to a log text and a retry flag. Only kSetup is
// final; Connect answers it with Refuse, and that ends Run.
ClientVerdict JudgeClientError(ClientStage stage, int rc, int savedErrno, const std::string& host) {
  const std::string error = ErrorText(rc, savedErrno);
  switch (stage) {
    case ClientStage::kSetup:
      return {false, "the MQTT client cannot be set up: " + error};
    case ClientStage::kConnect:
      if (rc == MOSQ_ERR_EAI) return {true, "host not found: " + host + ", retrying"};
      if (rc == MOSQ_ERR_TLS) return {true, "TLS failure with " + host + ", retrying"};
      return {true, "not reachable: " + host + " (" + error + "), retrying"};
    case ClientStage::kWelcome:
      // At kWelcome, rc is the CONNACK return code; MQTT 3.1.1 uses 4 for a bad user name or
      // password and 5 for not authorised.
      if (rc == 4 || rc == 5) return {true, "login refused, retrying"};
      // A negative value means no CONNACK arrived within kConnackLimit.
      if (rc < 0) return {true, "no answer from " + host + ", retrying"};
      return {true, "connection refused: " + std::string(mosquitto_connack_string(rc)) +
                        ", retrying"};
    case ClientStage::kSession:
      if (rc == MOSQ_ERR_TLS) return {true, "TLS failure with " + host + ", retrying"};
      return {true, "connection lost: " + error + ", retrying"};
    case ClientStage::kPublish:
      return {true, "publish refused: " + error + ", retrying"};
  }
  return {true, error};
}

Publisher::Publisher(PublisherOptions options, Log log)
    : options_(std::move(options)),
      log_(std::move(log)),
      replies_([this](const TableRows& rows, std::string_view record) {
        // Builds the same payload that SendPending sends, so rows sent on request match the rows
        // sent live.
        return rows.Payload(record, options_.decimalSeparator);
      }) {
  InitLibrary();
  // The check runs in the constructor, so a wrong path throws to the caller instead of showing up
  // only as retried connection failures.
  if (!options_.caFile.empty() && !std::filesystem::is_regular_file(options_.caFile)) {
    throw std::invalid_argument("the CA file " + options_.caFile + " cannot be read");
  }
  if (options_.url.tls && !options_.caFile.empty()) {
    // A CA file the library refuses is a setup mistake: said now, not found after connecting.
    mosquitto* probe = mosquitto_new(nullptr, true, nullptr);
    // If the probe client cannot be made, the CA check is skipped here.
    if (probe != nullptr) {
      const int rc =
          mosquitto_tls_set(probe, options_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
      mosquitto_destroy(probe);
      if (rc != MOSQ_ERR_SUCCESS) {
        throw std::invalid_argument("the CA file " + options_.caFile +
                                    " cannot be used: " + ErrorText(rc, errno));
      }
    }
  }
  if (options_.clientId.empty()) options_.clientId = DefaultClientId();
  // The thread is started last, once options_ is complete, because Run reads options_.
  thread_ = std::thread(&Publisher::Run, this);
}

Publisher::~Publisher() {
  // A zero flush limit lets Serve end without waiting for rows in flight; Stop still stores the
  // marks acknowledged so far.
  Stop(std::chrono::milliseconds(0));
}

// --- tables ------------------------------------------------------------------------------

Publisher::Tracked* Publisher::Find(const std::filesystem::path& table) {
  for (Tracked& t : tables_) {
    std::error_code ec;
    // equivalent matches two spellings of one file; its errors land in ec and count as no match.
    if (t.path == table || std::filesystem::equivalent(t.path, table, ec)) return &t;
  }
  return nullptr;
}

Publisher::Tracked& Publisher::Add(const std::filesystem::path& table,
                                   const PublishMark::Value& initial) {
  // The entry is added before the mark is opened and removed if Open throws, so a failed Open
  // leaves tables_ as it was.
  Tracked& t = tables_.emplace_back();
  try {
    t.mark = PublishMark::Open(table, initial);
  } catch (...) {
    tables_.pop_back();
    throw;
  }
  t.path = table;
  t.name = table::PathText(table.filename());
  t.markValue = t.mark->Current();
  try {
    t.publishedKnown = audit::Trail(table).EverPublished();
  } catch (const std::exception&) {
  }
  return t;
}

// Decides where publishing of an untracked table starts. An intact mark is used as it is. A
// damaged mark, or a missing one for a table the sidecar calls published, restarts from the first
// row and fills why. Otherwise the mark goes to the last live row, so existing rows count as
// delivered, unless an old spool names rows still due.
PublishMark::Value Publisher::InitialMark(const std::filesystem::path& table, std::string& why) {
  why.clear();
  const PublishMark::Inspection mark = PublishMark::Inspect(table);
  const std::string name = table::PathText(table.filename());
  if (mark.state == PublishMark::Inspection::State::kIntact) return mark.value;
  // A mark that cannot be read may hide rows the broker never had: all of them go.
  if (mark.state == PublishMark::Inspection::State::kDamaged) {
    why = "the mark of " + name + " cannot be read (" + mark.reason +
          "); publishing it from its first row";
    return {};
  }
  bool published = false;
  try {
    published = audit::Trail(table).EverPublished();
  } catch (const std::exception&) {
  }
  if (published) {
    why = "the mark of " + name +
          " is missing, but its sidecar says it was published before; publishing it from its "
          "first row";
    return {};
  }
  PublishMark::Value value;
  try {
    TableRows rows(table);
    // The last live row at or before the end: of 20 records with 19 and 20 deleted, this gives 18.
    std::uint32_t last = rows.LiveAtOrBefore(rows.Count());
    // An earlier version kept unacknowledged rows in a spool: they are due again.
    const std::filesystem::path spool = table::PathFromText(SpoolPathFor(table));
    // Scans from the end for the live record whose n matches the spool's first line, and marks the
    // live row before it, so that row and all rows after it are due. A match at record 40 marks
    // the last live row at or before 39.
    if (const auto n = FirstSpooledN(spool)) {
      std::string buffer;
      for (std::uint32_t k = rows.Count(); k >= 1; --k) {
        rows.Read(k, 1, buffer);
        if (!TableRows::Deleted(buffer) && rows.RowOf(buffer).n == *n) {
          last = rows.LiveAtOrBefore(k - 1);
          break;
        }
      }
    }
    if (last > 0) {
      std::string buffer;
      rows.Read(last, 1, buffer);
      value.key = rows.KeyOf(buffer);
      // An empty key is stored as no key, the same as before the first row.
      if (value.key->empty()) value.key.reset();
    }
  } catch (const std::exception&) {
    // An unreadable table starts at its first row; reading it will say why.
  }
  return value;
}

PublishMark::Value Publisher::StartingMark(const std::filesystem::path& table) {
  std::string why;
  PublishMark::Value value = InitialMark(table, why);
  if (!why.empty()) Say(why, true);
  return value;
}

void Publisher::Track(const std::filesystem::path& table, table::TableOrigin origin,
                      std::uint32_t rows) {
  const std::lock_guard lock(mutex_);
  // Any origin but kOpened means the file was just made, so none of its rows can have reached the
  // broker.
  const bool fresh = origin != table::TableOrigin::kOpened;
  Tracked* t = Find(table);
  if (t == nullptr) {
    // The spool is looked for before Add, because StartingMark reads it, and it is removed only
    // once the mark holds its effect.
    const bool hadSpool = std::filesystem::exists(table::PathFromText(SpoolPathFor(table)));
    t = &Add(table, fresh ? PublishMark::Value{} : StartingMark(table));
    if (hadSpool) {
      std::error_code ec;
      std::filesystem::remove(table::PathFromText(SpoolPathFor(table)), ec);
    }
  }
  // This also covers a fresh table whose old mark file was still intact, since Open then keeps the
  // old value instead of the empty initial one.
  if (fresh && t->markValue != PublishMark::Value{}) {
    // A table made anew in the place of an old one: its mark starts again.
    const std::lock_guard write(t->markWrite);
    // markWritten takes the new version because this value is already on disk, so WriteMarks does
    // not store it again.
    t->mark->Store({});
    t->markValue = {};
    t->markWritten = ++t->markVersion;
  }
  for (Tracked& other : tables_) {
    // The table stored in before holds what it holds now; it is read to its end.
    if (other.liveRows) other.fileRows = *other.liveRows;
    other.liveRows.reset();
  }
  t->liveRows = rows;
  t->located = false;
  // Bumping generation makes Acknowledged ignore flights of earlier sends, and makes Locate drop a
  // result it read before this point.
  ++t->generation;
  t->sent.clear();
  {
    const std::lock_guard replies(repliesMutex_);
    // Lock order is mutex_ first, then repliesMutex_; TrackSeries takes repliesMutex_ on its own,
    // before mutex_.
    replies_.SetLive(table);
  }
  wake_.notify_all();
}

void Publisher::TrackSeries(const std::filesystem::path& table) {
  {
    const std::lock_guard replies(repliesMutex_);
    replies_.SetHead(table);
  }
  const auto series = table::SeriesTables(table);
  const std::lock_guard lock(mutex_);
  // Every member but the last is considered here; those already tracked are passed over.
  for (std::size_t i = 0; i + 1 < series.size(); ++i) {
    const auto& member = series[i];
    const std::filesystem::path spool = table::PathFromText(SpoolPathFor(member));
    const bool hasSpool = std::filesystem::exists(spool);
    if (Find(member) != nullptr) continue;
    // Only a table never published is left out; a lost or damaged mark makes it due.
    bool known = hasSpool || PublishMark::Inspect(member).state !=
                                 PublishMark::Inspection::State::kMissing;
    // A member counts as known if a spool or any mark file exists, intact or damaged, or if the
    // sidecar says it was published; unknown members stay untracked.
    if (!known) {
      try {
        known = audit::Trail(member).EverPublished();
      } catch (const std::exception&) {
      }
    }
    if (!known) continue;
    Add(member, StartingMark(member));
    if (hasSpool) {
      std::error_code ec;
      std::filesystem::remove(spool, ec);
    }
  }
  wake_.notify_all();
}

void Publisher::Republish(const std::filesystem::path& table, bool fromStart) {
  const std::lock_guard lock(mutex_);
  Tracked* t = Find(table);
  if (t == nullptr) t = &Add(table, fromStart ? PublishMark::Value{} : StartingMark(table));
  if (fromStart) {
    const std::lock_guard write(t->markWrite);
    t->mark->Store({});
    t->markValue = {};
    t->markWritten = ++t->markVersion;
  }
  t->located = false;
  ++t->generation;
  t->sent.clear();
  wake_.notify_all();
}

void Publisher::RowsStored(const std::filesystem::path& table, std::uint32_t rows) {
  const std::lock_guard lock(mutex_);
  if (Tracked* t = Find(table)) {
    // Only the live table follows stored row counts; the other tables keep fileRows.
    if (t->liveRows) t->liveRows = rows;
  }
  wake_.notify_all();
}

void Publisher::BeforePack(const std::filesystem::path& table) {
  const std::lock_guard lock(mutex_);
  Tracked* t = Find(table);
  if (t == nullptr) return;
  // While packing is set, SendPending and Locate leave the table alone; generation and sent are
  // reset, so acknowledgements of rows sent before the pack move nothing.
  t->packing = true;
  ++t->generation;
  t->sent.clear();
  t->located = false;
  if (!t->markValue.key) return;
  // The marked row may be among those deleted: the mark goes back to the nearest row that
  // stays, so that no row after it is skipped once the records are numbered anew.
  PublishMark::Value moved = t->markValue;
  try {
    TableRows rows(table);
    std::string buffer;
    std::uint32_t at = 0;
    // markRecord is where the mark was last located or acknowledged; if the key there still
    // matches, the scan from the end is not needed.
    const std::uint32_t hint = t->markRecord;
    if (hint >= 1 && hint <= rows.Count()) {
      rows.Read(hint, 1, buffer);
      if (rows.KeyOf(buffer) == *t->markValue.key) at = hint;
    }
    if (at == 0) {
      for (std::uint32_t k = rows.Count(); k >= 1 && at == 0; --k) {
        rows.Read(k, 1, buffer);
        if (rows.KeyOf(buffer) == *t->markValue.key) at = k;
      }
    }
    if (at == 0) return;  // not there: found again (or not) after the pack
    // If the marked row survives the pack, LiveAtOrBefore returns it and the mark stays. With the
    // mark at record 12, 12 and 11 deleted and 10 live, the mark moves to record 10's key; with no
    // live row before it, the mark becomes empty.
    const std::uint32_t live = rows.LiveAtOrBefore(at);
    if (live == at) return;
    if (live == 0) {
      moved.key.reset();
    } else {
      rows.Read(live, 1, buffer);
      moved.key = rows.KeyOf(buffer);
    }
  } catch (const std::exception&) {
    return;
  }
  // markWrite orders Store calls on this file against WriteMarks, which writes without mutex_.
  const std::lock_guard write(t->markWrite);
  try {
    t->mark->Store(moved);
  } catch (const std::exception& e) {
    Say(std::string("the mark cannot be written: ") + e.what());
  }
  t->markValue = moved;
  t->markWritten = ++t->markVersion;
}

void Publisher::AfterPack(const std::filesystem::path& table, std::uint32_t rows) {
  const std::lock_guard lock(mutex_);
  Tracked* t = Find(table);
  if (t == nullptr) return;
  t->packing = false;
  t->located = false;
  if (t->liveRows) t->liveRows = rows;
  {
    const std::lock_guard replies(repliesMutex_);
    // Records are numbered anew by the pack, so replies_ drops what it kept for this table.
    replies_.Invalidate(table);
  }
  wake_.notify_all();
}

// Finds the marked row in the file as it is now: the rows after it are due.
void Publisher::Locate(Tracked& t) {
  // The table is read outside mutex_. The generation captured here is compared afterwards; if
  // Track, Republish or a pack changed the table in the meantime, the result is dropped and a
  // later turn locates again.
  std::uint64_t generation = 0;
  PublishMark::Value mark;
  std::uint32_t hint = 0;
  {
    const std::lock_guard lock(mutex_);
    generation = t.generation;
    mark = t.markValue;
    hint = t.markRecord;
  }
  std::uint32_t at = 0;
  std::uint32_t count = 0;
  bool lost = false;
  try {
    TableRows rows(t.path);
    count = rows.Count();
    if (mark.key) {
      at = rows.Find(*mark.key, hint);
      // A key no longer in the file means the acknowledged position is unknown.
      lost = at == 0;
    }
  } catch (const std::exception& e) {
    Say(t.name + " cannot be read: " + e.what());
    return;
  }
  const std::lock_guard lock(mutex_);
  if (t.generation != generation || t.packing) return;
  if (lost) {
    // At least once still holds: the whole table goes again.
    Say("the last row the broker acknowledged is no longer in " + t.name +
            "; publishing it again from its first row",
        true);
    const std::lock_guard write(t.markWrite);
    try {
      t.mark->Store({});
    } catch (const std::exception&) {
    }
    t.markValue = {};
    t.markWritten = ++t.markVersion;
  }
  // With no key, at stays 0 and publishing starts at record 1.
  t.markRecord = at;
  t.fileRows = count;
  t.nextRecord = at + 1;
  t.sent.clear();
  t.located = true;
}

std::size_t Publisher::PendingOf(const Tracked& t) const {
  const std::uint32_t rows = t.liveRows.value_or(t.fileRows);
  // 100 rows with the mark at record 90 leave 10; deleted records are counted too.
  return rows > t.markRecord ? rows - t.markRecord : 0;
}

std::vector<std::pair<std::filesystem::path, std::size_t>> Publisher::PendingByTable() const {
  // Tables not looked at yet are looked at now, so that the counts are true.
  std::vector<Tracked*> unknown;
  {
    const std::lock_guard lock(mutex_);
    for (const Tracked& t : tables_) {
      if (!t.located && !t.packing) unknown.push_back(const_cast<Tracked*>(&t));
    }
  }
  // Locate takes mutex_ itself, so it is called with no lock held.
  for (Tracked* t : unknown) const_cast<Publisher*>(this)->Locate(*t);
  std::vector<std::pair<std::filesystem::path, std::size_t>> out;
  const std::lock_guard lock(mutex_);
  for (const Tracked& t : tables_) out.emplace_back(t.path, PendingOf(t));
  return out;
}

std::size_t Publisher::PendingCount() const {
  std::size_t total = 0;
  for (const auto& [path, count] : PendingByTable()) total += count;
  return total;
}

std::uint64_t Publisher::MarkBytesWritten() const {
  const std::lock_guard lock(mutex_);
  std::uint64_t bytes = markBytesDropped_;
  // markBytesDropped_ holds the bytes of marks of tables that WriteMarks let go, so the total
  // never shrinks.
  for (const Tracked& t : tables_) bytes += t.mark->BytesWritten();
  return bytes;
}

std::size_t Publisher::PendingMessages() const {
  const std::lock_guard lock(mutex_);
  return messages_.size();
}

void Publisher::PublishMessage(std::string leaf, std::string payload) {
  bool dropped = false;
  {
    const std::lock_guard lock(mutex_);
    // The queue keeps at most kMaxMessages by dropping the oldest; only the first drop since the
    // last connection is logged.
    if (messages_.size() >= kMaxMessages) {
      messages_.pop_front();
      dropped = messagesDropped_++ == 0;
    }
    // mid -1 marks a message not yet handed to the library; SendMessages sends those.
    messages_.push_back({std::move(leaf), std::move(payload), -1});
  }
  if (dropped) {
    Say("more than " + std::to_string(kMaxMessages) +
            " messages wait for the broker; the oldest are dropped",
        true);
  }
}

// --- state -------------------------------------------------------------------------------

bool Publisher::Connected() const {
  const std::lock_guard lock(mutex_);
  return connected_;
}

std::string Publisher::State() const {
  const std::lock_guard lock(stateMutex_);
  return state_;
}

std::optional<std::string> Publisher::Refusal() const {
  const std::lock_guard lock(mutex_);
  return refusal_;
}

void Publisher::Say(const std::string& text, bool always) {
  {
    // Apart from mutex_, which callers may hold.
    const std::lock_guard lock(stateMutex_);
    // A repeated text is skipped unless always is set, so retry loops do not flood the log; log_
    // is called after stateMutex_ is released.
    if (!always && state_ == text) return;
    state_ = text;
  }
  if (log_) log_(text);
}

void Publisher::Refuse(const std::string& reason) {
  {
    const std::lock_guard lock(mutex_);
    refusal_ = reason;
  }
  Say(reason, true);
}

std::string Publisher::Topic(const char* leaf) const {
  // Prefix "plant" and leaf "status" give "plant/status".
  return options_.url.prefix.empty() ? std::string(leaf) : options_.url.prefix + "/" + leaf;
}

bool Publisher::WaitStoppable(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  // Returns true when stopping_ is set, whether woken early by notify_all or not; returns false
  // when the pause ran out.
  return wake_.wait_for(lock, pause, [this] { return stopping_; });
}

void Publisher::Stop(std::chrono::milliseconds flushLimit) {
  {
    const std::lock_guard lock(mutex_);
    // Only the first Stop sets the flush deadline; later calls just wait for the thread.
    if (!stopping_) {
      stopping_ = true;
      flushUntil_ = std::chrono::steady_clock::now() + flushLimit;
    }
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  // This runs after the join, so no acknowledgement can arrive while the last marks are written.
  WriteMarks(true);
}

// --- the publishing thread ---------------------------------------------------------------

void Publisher::Run() {
  // The pause doubles after each failed attempt, up to maxRetry: 1 s first and 30 s max give 1, 2,
  // 4, 8, 16, 30, 30 s.
  std::chrono::milliseconds retry = options_.firstRetry;
  while (true) {
    {
      const std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    // this becomes the user data of every callback; with a clean session the broker keeps nothing
    // from earlier connections, so Serve sends everything unacknowledged again.
    mosquitto* mosq = mosquitto_new(options_.clientId.c_str(), true, this);
    Session result = Session::kLost;
    if (mosq == nullptr) {
      Say(JudgeClientError(ClientStage::kConnect, MOSQ_ERR_ERRNO, errno, options_.url.host).text);
    } else {
      result = Connect(mosq);
      // Connect returns kLost both on failure and when welcomed; only connack_ of 0 says the
      // broker accepted the session.
      if (result == Session::kLost && connack_ == 0) {
        // A session that got as far as the broker's welcome starts the pauses again.
        retry = options_.firstRetry;
        result = Serve(mosq);
      }
      {
        const std::lock_guard lock(mutex_);
        connected_ = false;
        // Message ids belong to the client about to be destroyed, so their flights are forgotten.
        inFlight_.clear();
      }
      mosquitto_destroy(mosq);
    }
    WriteMarks(true);
    // kRefused and kStopped end the thread; only kLost retries.
    if (result != Session::kLost) return;
    if (WaitStoppable(retry)) return;
    retry = std::min(retry * 2, options_.maxRetry);
  }
}

Publisher::Session Publisher::Connect(mosquitto* mosq) {
  // -1 means no CONNACK yet; the callback stores the broker's code when mosquitto_loop delivers it
  // on this thread.
  connack_ = -1;
  mosquitto_connect_callback_set(
      mosq, [](mosquitto*, void* self, int rc) { static_cast<Publisher*>(self)->connack_ = rc; });
  mosquitto_publish_callback_set(mosq, [](mosquitto*, void* self, int mid) {
    static_cast<Publisher*>(self)->Acknowledged(mid);
  });
  mosquitto_message_callback_set(mosq, [](mosquitto*, void* self, const mosquitto_message* m) {
    auto* publisher = static_cast<Publisher*>(self);
    if (m->topic == nullptr || publisher->Topic("resend") != m->topic) return;
    const std::lock_guard replies(publisher->repliesMutex_);
    publisher->replies_.Request(std::string_view(static_cast<const char*>(m->payload),
                                                 static_cast<std::size_t>(m->payloadlen)));
  });
  const BrokerUrl& url = options_.url;
  auto setup = [this](int rc) {
    if (rc == MOSQ_ERR_SUCCESS) return true;
    const ClientVerdict verdict = JudgeClientError(ClientStage::kSetup, rc, errno, options_.url.host);
    if (verdict.retry) {
      Say(verdict.text);
    } else {
      Refuse(verdict.text);
    }
    return false;
  };
  if (!url.user.empty()) {
    const char* password = options_.password.empty() ? nullptr : options_.password.c_str();
    if (!setup(mosquitto_username_pw_set(mosq, url.user.c_str(), password))) {
      return Session::kRefused;
    }
  }
  if (url.tls) {
    const int rc = options_.caFile.empty()
                       ? mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                       : mosquitto_tls_set(mosq, options_.caFile.c_str(), nullptr, nullptr,
                                           nullptr, nullptr);
    if (!setup(rc)) return Session::kRefused;
  }
  const std::string status = Topic("status");
  // Retained last will: if the connection drops without a disconnect, the broker publishes the 7
  // bytes "offline" on the status topic.
  if (!setup(mosquitto_will_set(mosq, status.c_str(), 7, "offline", kQos, true))) {
    return Session::kRefused;
  }

  // The host is looked up apart, so that a name server that never answers holds no stop.
  bool stopped = false;
  const std::optional<std::string> address = Resolve(stopped);
  if (!address) return stopped ? Session::kStopped : Session::kLost;
  // Over TLS the name itself goes to the library, which checks the broker's certificate
  // against it (and names it to the server); it was just found, so it is found again at once.
  const std::string& connectTo = url.tls ? url.host : *address;
  // The connection is made without blocking, so that Stop is never held up by a host that
  // drops packets or a peer that never answers.
  errno = 0;
  // Without TLS, connectTo is the resolved address, so the library itself looks nothing up.
  int rc = mosquitto_connect_async(mosq, connectTo.c_str(), url.port, kKeepAliveSeconds);
  if (rc != MOSQ_ERR_SUCCESS) {
    Say(JudgeClientError(ClientStage::kConnect, rc, errno, url.host).text);
    return Session::kLost;
  }
  const auto deadline = std::chrono::steady_clock::now() + kConnackLimit;
  // Waits in kLoopMs steps so that Stop is seen; a stop ends the wait only once flushUntil_ has
  // passed.
  while (connack_ < 0 && std::chrono::steady_clock::now() < deadline) {
    errno = 0;
    rc = mosquitto_loop(mosq, kLoopMs, 1);
    // A refusal arrives with the closing of the connection: the broker's answer decides.
    if (connack_ >= 0) break;
    if (rc != MOSQ_ERR_SUCCESS) {
      Say(JudgeClientError(ClientStage::kConnect, rc, errno, url.host).text);
      return Session::kLost;
    }
    const std::lock_guard lock(mutex_);
    if (stopping_ && std::chrono::steady_clock::now() >= flushUntil_) return Session::kStopped;
  }
  if (connack_ != 0) {
    Say(JudgeClientError(ClientStage::kWelcome, connack_, 0, url.host).text);
    if (connack_ < 0) connack_ = -2;
    return Session::kLost;
  }
  return Session::kLost;  // welcomed: the caller serves the session
}

std::optional<std::string> Publisher::Resolve(bool& stopped) {
  stopped = false;
  const std::string& host = options_.url.host;
  if (IsNumericAddress(host)) return host;
  if (!lookup_) {
    // One lookup at a time: a lookup still running from an earlier attempt is waited for
    // again, never started twice.
    lookup_ = std::make_shared<Lookup>();
    auto resolve = options_.resolve ? options_.resolve : SystemResolve;
    // The detached thread holds its own reference to the Lookup, so it can store its result even
    // after nothing waits for it any more.
    std::thread([lookup = lookup_, resolve, host] {
      std::string error;
      std::optional<std::string> address = resolve(host, error);
      const std::lock_guard lock(lookup->mutex);
      lookup->address = std::move(address);
      lookup->error = std::move(error);
      lookup->finished = true;
      lookup->done.notify_all();
    }).detach();
  }
  const auto deadline = std::chrono::steady_clock::now() + kConnackLimit;
  while (true) {
    {
      std::unique_lock lock(lookup_->mutex);
      if (lookup_->done.wait_for(lock, std::chrono::milliseconds(kLoopMs),
                                 [this] { return lookup_->finished; })) {
        break;
      }
    }
    {
      const std::lock_guard lock(mutex_);
      if (stopping_) {
        stopped = true;
        return std::nullopt;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // lookup_ is kept, so the next attempt waits for this same lookup instead of starting
      // another.
      Say("no answer from the name server for " + host + ", retrying");
      return std::nullopt;
    }
  }
  // Moving lookup_ out means the next connection attempt starts a new lookup.
  const std::shared_ptr<Lookup> lookup = std::move(lookup_);
  if (!lookup->address) {
    Say("host not found: " + host + ", retrying");
    return std::nullopt;
  }
  return lookup->address;
}

Publisher::Session Publisher::Serve(mosquitto* mosq) {
  const std::string status = Topic("status");
  // The retained "online" (6 bytes) replaces the will's "offline" for anyone who subscribes later.
  int rc = mosquitto_publish(mosq, nullptr, status.c_str(), 6, "online", kQos, true);
  if (rc != MOSQ_ERR_SUCCESS) {
    Say(JudgeClientError(ClientStage::kPublish, rc, errno, options_.url.host).text);
    return Session::kLost;
  }
  {
    const std::lock_guard lock(mutex_);
    connected_ = true;
    // Everything not acknowledged goes again, in order, on the new connection.
    inFlight_.clear();
    for (Tracked& t : tables_) {
      t.sent.clear();
      t.nextRecord = t.markRecord + 1;
    }
    for (Message& m : messages_) m.mid = -1;
    // Lets the next dropped message be logged again.
    messagesDropped_ = 0;
  }
  Say("connected to broker " + options_.url.host + ":" + std::to_string(options_.url.port));
  const std::string resend = Topic("resend");
  // Requests on this topic reach the message callback set in Connect, which hands them to
  // replies_.
  rc = mosquitto_subscribe(mosq, nullptr, resend.c_str(), kQos);
  if (rc != MOSQ_ERR_SUCCESS) {
    Say(JudgeClientError(ClientStage::kPublish, rc, errno, options_.url.host).text);
    return Session::kLost;
  }
  bool newSession = true;
  while (true) {
    if (!SendPending(mosq)) return Session::kLost;
    if (!SendMessages(mosq)) return Session::kLost;
    {
      // Resend answers wait while any table is packing, is not located, or still has live rows
      // due.
      bool liveDue = false;
      {
        const std::lock_guard lock(mutex_);
        for (const Tracked& t : tables_) {
          liveDue = liveDue || t.packing || !t.located ||
                    t.nextRecord <= t.liveRows.value_or(t.fileRows);
        }
      }
      Answer(mosq, newSession, liveDue);
      newSession = false;
    }
    errno = 0;
    rc = mosquitto_loop(mosq, kLoopMs, 1);
    if (rc != MOSQ_ERR_SUCCESS) {
      {
        // Not connected from the moment it is said.
        const std::lock_guard lock(mutex_);
        connected_ = false;
      }
      Say(JudgeClientError(ClientStage::kSession, rc, errno, options_.url.host).text);
      return Session::kLost;
    }
    // WriteMarks sets lastMarkWrite_, so marks are stored at most every kMarkEvery during the
    // session.
    if (std::chrono::steady_clock::now() - lastMarkWrite_ >= kMarkEvery) WriteMarks(false);
    bool finish = false;
    {
      const std::lock_guard lock(mutex_);
      bool drained = inFlight_.empty() && messages_.empty();
      for (const Tracked& t : tables_) {
        if (t.packing || !t.located || t.nextRecord <= t.liveRows.value_or(t.fileRows)) {
          drained = false;
        }
      }
      // A stop ends the session once nothing is due or in flight, or once flushUntil_ passes,
      // whichever comes first.
      finish = stopping_ && (drained || std::chrono::steady_clock::now() >= flushUntil_);
    }
    if (finish) break;
  }
  // Marks are stored before "offline" is sent, so they include every acknowledgement this session
  // received.
  WriteMarks(true);
  statusAcked_ = false;
  // mosquitto_publish fills statusMid_, and Acknowledged sets statusAcked_ when that id comes
  // back.
  statusMid_ = -1;
  if (mosquitto_publish(mosq, &statusMid_, status.c_str(), 7, "offline", kQos, true) ==
      MOSQ_ERR_SUCCESS) {
    const auto deadline = std::chrono::steady_clock::now() + kOfflineLimit;
    while (!statusAcked_ && std::chrono::steady_clock::now() < deadline) {
      if (mosquitto_loop(mosq, kLoopMs, 1) != MOSQ_ERR_SUCCESS) break;
    }
  }
  mosquitto_disconnect(mosq);
  // One more loop turn lets the library send the disconnect before the client is destroyed.
  mosquitto_loop(mosq, kLoopMs, 1);
  return Session::kStopped;
}

// The series' state, and the rows asked for again once the live rows are out.
void Publisher::Answer(mosquitto* mosq, bool newSession, bool liveDue) {
  const auto now = std::chrono::steady_clock::now();
  std::optional<std::string> state;
  std::vector<SeriesReplies::Message> messages;
  std::uint64_t dropped = 0;
  {
    const std::lock_guard replies(repliesMutex_);
    state = replies_.StateIfDue(now, newSession);
    // Replies to resend requests go out only when no live row is due.
    if (!liveDue) messages = replies_.NextResend(now);
    dropped = replies_.Dropped();
  }
  // Logged only when the count changed and at least a minute passed since the last report.
  if (dropped != droppedSaid_ &&
      (!droppedSaidAt_ || now - *droppedSaidAt_ >= std::chrono::minutes(1))) {
    // Told at most once a minute, however many arrive.
    Say("resend requests dropped unanswered: " + std::to_string(dropped) +
            " so far (larger than a request can be, or more than " +
            std::to_string(SeriesReplies::kRequestsPerMinute) + " a minute)",
        true);
    droppedSaid_ = dropped;
    droppedSaidAt_ = now;
  }
  if (state) {
    const std::string topic = Topic("state");
    mosquitto_publish(mosq, nullptr, topic.c_str(), static_cast<int>(state->size()),
                      state->data(), kQos, true);
  }
  for (const SeriesReplies::Message& m : messages) {
    // Not under the mark: a row sent again that the broker loses is asked for again.
    const std::string topic = Topic(m.leaf.c_str());
    // No id is kept for these publishes, so Acknowledged finds nothing for them.
    mosquitto_publish(mosq, nullptr, topic.c_str(), static_cast<int>(m.payload.size()),
                      m.payload.data(), kQos, false);
  }
}

// Sends at most one table's batch per call. The first located table with rows due gets up to the
// free room in the window; if an unlocated table comes first, it is located instead and nothing is
// sent this turn.
bool Publisher::SendPending(mosquitto* mosq) {
  std::vector<Tracked*> order;
  {
    const std::lock_guard lock(mutex_);
    // At most kWindow rows are unacknowledged on one connection.
    if (inFlight_.size() >= kWindow) return true;
    for (Tracked& t : tables_) order.push_back(&t);
  }
  const std::string topic = Topic("result");
  std::string buffer;
  for (Tracked* t : order) {
    std::uint64_t generation = 0;
    std::uint32_t first = 0, last = 0;
    {
      const std::lock_guard lock(mutex_);
      if (t->packing) continue;
      if (!t->located) {
        // Looked at below, outside the lock.
      } else {
        const std::uint32_t rows = t->liveRows.value_or(t->fileRows);
        if (t->nextRecord > rows) continue;
        const std::size_t room = kWindow > inFlight_.size() ? kWindow - inFlight_.size() : 0;
        if (room == 0) return true;
        first = t->nextRecord;
        // With nextRecord 101, 500 rows and 150 in flight, room is 50, giving records 101 to 150.
        last = std::min<std::uint64_t>(rows, first + room - 1);
      }
      generation = t->generation;
    }
    if (first == 0) {
      Locate(*t);
      return true;  // sent on the next turn
    }
    std::vector<std::pair<std::uint32_t, std::string>> keys;
    std::vector<std::int64_t> numbers;
    std::vector<std::string> payloads;
    try {
      TableRows rows(t->path);
      // The file may hold fewer records than the known count; only what exists is read.
      const std::uint32_t end = std::min(last, rows.Count());
      if (end >= first) rows.Read(first, end - first + 1, buffer);
      const std::size_t length = rows.RecordLength();
      for (std::uint32_t k = first; k <= end; ++k) {
        const std::string_view record =
            std::string_view(buffer).substr((k - first) * length, length);
        // Deleted records are not sent; the update after the loop still moves nextRecord past
        // them.
        if (TableRows::Deleted(record)) continue;
        keys.emplace_back(k, rows.KeyOf(record));
        numbers.push_back(rows.RowOf(record).n);
        payloads.push_back(rows.Payload(record, options_.decimalSeparator));
      }
      last = end;
    } catch (const std::exception& e) {
      Say(t->name + " cannot be read: " + e.what());
      return true;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
      int mid = 0;
      errno = 0;
      const int rc =
          mosquitto_publish(mosq, &mid, topic.c_str(), static_cast<int>(payloads[i].size()),
                            payloads[i].data(), kQos, false);
      if (rc != MOSQ_ERR_SUCCESS) {
        // Nothing is filed under a message the library did not take: the row goes again
        // from the table after the pause.
        Say(JudgeClientError(ClientStage::kPublish, rc, errno, options_.url.host).text);
        return false;
      }
      const std::lock_guard lock(mutex_);
      // If the table changed during the publish, the rest of the batch is not filed, and the table
      // is later sent from its reset position.
      if (t->generation != generation) return true;
      // sent stays in record order, which Acknowledged relies on to move the mark only over an
      // unbroken run.
      t->sent.push_back({keys[i].first, std::move(keys[i].second), numbers[i], false});
      inFlight_[mid] = {t, generation, keys[i].first};
      t->nextRecord = keys[i].first + 1;
    }
    {
      const std::lock_guard lock(mutex_);
      // Moves past trailing deleted records so they are not read again.
      if (t->generation == generation && t->nextRecord <= last) t->nextRecord = last + 1;
    }
    return true;
  }
  return true;
}

bool Publisher::SendMessages(mosquitto* mosq) {
  // The queue is sent under mutex_; mosquitto_publish fills m.mid, which Acknowledged later
  // matches.
  const std::lock_guard lock(mutex_);
  for (Message& m : messages_) {
    if (m.mid >= 0) continue;
    const std::string topic = Topic(m.leaf.c_str());
    errno = 0;
    const int rc = mosquitto_publish(mosq, &m.mid, topic.c_str(),
                                     static_cast<int>(m.payload.size()), m.payload.data(), kQos,
                                     false);
    if (rc != MOSQ_ERR_SUCCESS) {
      m.mid = -1;
      Say(JudgeClientError(ClientStage::kPublish, rc, errno, options_.url.host).text);
      return false;
    }
  }
  return true;
}

void Publisher::Acknowledged(int mid) {
  // statusAcked_ is read and written only on the publishing thread, because the library runs this
  // callback inside mosquitto_loop.
  if (mid == statusMid_) statusAcked_ = true;
  const std::lock_guard lock(mutex_);
  // Queued messages are checked first; a matching message is done and removed.
  if (const auto message = std::find_if(messages_.begin(), messages_.end(),
                                        [mid](const Message& m) { return m.mid == mid; });
      message != messages_.end()) {
    messages_.erase(message);
    return;
  }
  const auto it = inFlight_.find(mid);
  if (it == inFlight_.end()) return;
  const InFlight flight = it->second;
  inFlight_.erase(it);
  Tracked& t = *flight.table;
  // Flights of an older generation were sent before Track, Republish or a pack reset the table, so
  // they no longer move its mark.
  if (t.generation != flight.generation) return;
  for (Sent& s : t.sent) {
    if (s.record == flight.record) {
      s.acked = true;
      // firstAcked holds the n of the first row acknowledged while the sidecar is not known to say
      // published; WriteMarks records it.
      if (!t.publishedKnown && !t.firstAcked) t.firstAcked = s.n;
      break;
    }
  }
  bool moved = false;
  // The mark moves only across acknowledged rows at the front of sent. With records 5, 6 and 7
  // sent, an ack of 6 moves nothing; a later ack of 5 moves the mark to 6, and 7 stays.
  while (!t.sent.empty() && t.sent.front().acked) {
    t.markValue.key = std::move(t.sent.front().key);
    t.markRecord = t.sent.front().record;
    t.sent.pop_front();
    moved = true;
  }
  // The new version tells WriteMarks that the mark must be stored.
  if (moved) ++t.markVersion;
}

void Publisher::WriteMarks(bool all) {
  // Set before anything is written, so Serve's kMarkEvery timing counts from this attempt.
  lastMarkWrite_ = std::chrono::steady_clock::now();
  std::vector<Tracked*> due;
  {
    const std::lock_guard lock(mutex_);
    for (Tracked& t : tables_) {
      if (t.markVersion != t.markWritten) due.push_back(&t);
    }
  }
  (void)all;
  {
    // The sidecar learns once that the broker has had a row of the table.
    std::vector<std::pair<Tracked*, std::int64_t>> firsts;
    {
      const std::lock_guard lock(mutex_);
      for (Tracked& t : tables_) {
        if (t.firstAcked && !t.publishedKnown) firsts.emplace_back(&t, *t.firstAcked);
      }
    }
    for (const auto& [t, n] : firsts) {
      try {
        // The appended "published" entry lets InitialMark and TrackSeries later see that the table
        // reached the broker.
        audit::Trail(t->path).Append("published", "\"first_n\":" + std::to_string(n));
      } catch (const std::exception& e) {
        Say(std::string("the sidecar cannot be written: ") + e.what());
      }
      // Tried once: a sidecar that cannot be written is not retried row after row.
      const std::lock_guard lock(mutex_);
      t->publishedKnown = true;
    }
  }
  for (Tracked* t : due) {
    // markWrite keeps Track, Republish and BeforePack from storing this file at the same time;
    // mutex_ is not held during the write, so acknowledgements keep arriving.
    const std::lock_guard write(t->markWrite);
    PublishMark::Value value;
    std::uint64_t version = 0;
    {
      const std::lock_guard lock(mutex_);
      value = t->markValue;
      version = t->markVersion;
    }
    // Another writer may have stored a newer value and set markWritten in the meantime.
    if (version == t->markWritten) continue;
    try {
      t->mark->Store(value);
      // markWritten takes the version that was read; acknowledgements during Store leave a newer
      // version due for the next call.
      t->markWritten = version;
    } catch (const std::exception& e) {
      // The previous mark stays: rows after it may be sent again, none is skipped.
      Say(std::string("the mark cannot be written: ") + e.what());
    }
  }
  // Tables the broker has all of, and that no longer grow, are let go.
  const std::lock_guard lock(mutex_);
  for (auto it = tables_.begin(); it != tables_.end();) {
    const Tracked& t = *it;
    bool referenced = false;
    for (const auto& [mid, flight] : inFlight_) referenced = referenced || flight.table == &t;
    // A table is let go only when it is no longer live, nothing of it is sent or in flight, its
    // sidecar entry and mark are stored, and all its rows are behind the mark.
    if (!t.liveRows && t.located && !t.packing && t.sent.empty() && !referenced &&
        (t.publishedKnown || !t.firstAcked) &&
        t.markWritten == t.markVersion && t.nextRecord > t.fileRows && PendingOf(t) == 0) {
      // Its mark's bytes move into markBytesDropped_ before the entry is erased.
      markBytesDropped_ += t.mark->BytesWritten();
      it = tables_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace ionlog::broker
