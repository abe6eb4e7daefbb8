/*
 * Turns a JSON text into a MeterState, starting from DefaultState() and overwriting only the keys
 * that are present. Small helpers each check one value and throw StateFileError through Fail, with
 * a path such as "notebook[2].date" naming where the value sits. ParseStateJson reads the
 * top-level keys in a fixed order and the notebook last, so each entry's defaults come from the
 * final modes, mode_position, unit and channel. LoadStateFile reads the file with QFile and puts
 * the file's path in front of any parse error.
 */
#include "sim/state_json.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>
#include <QStringList>
#include <cmath>
#include <limits>

namespace ionlog::sim {

// The defaults and ranges in this text must match ParseEntry and ParseStateJson (value 7,
// temperature 22, year byte 24, 1 to 48 modes), because this text is the only description users
// get.
const char* const kStateFormatHelp = R"(State file (--state FILE), JSON; every key is optional:
  {
    "serial": 1207,               meter serial number (0..65535)
    "device_number": 3,           device number sent in results (0..65535)
    "modes": [1, 2, 14, 31, 45],  mode codes in list order (1 to 48 codes, 0..255 each)
    "ions_45_48": [18, 21, 30, 36],  ion index shown for mode codes 45, 46, 47, 48
    "mode_position": 0,           current mode, zero-based position in "modes"
    "unit": 1,                    current unit code (1 pH, 2/3 mV, 9 pX, 15 degC, ...)
    "channel": 1,                 current channel, 1..5
    "notebook": [                 stored results, sent in this order
      { "entry": 1, "mode": 1, "ion": 1, "channel": 1, "unit": 1,
        "value": 6.86, "temperature": 21.8,
        "date": "2024-03-11", "time": "09:12:05" }
    ]
  }
The values shown are the default state's (its notebook holds five entries). A missing
top-level key keeps the default state's value. A missing entry key takes: entry = its
position in the list (from 1), mode/channel/unit = the current ones, ion = the ion of the
mode, value 7, temperature 22, date 2024-01-01, time 00:00:00. "value" or "temperature" null
sends a NaN. Dates and times are sent as written, even impossible ones such as 2024-13-40,
as long as each number fits its byte (year 2000..2255). Unknown keys are errors.
)";

namespace {

// Marked noreturn so validation branches can call it without a return value after it; the message
// reads "where: what".
[[noreturn]] void Fail(const QString& where, const QString& what) {
  throw StateFileError((where + ": " + what).toStdString());
}

long long Integer(const QJsonValue& value, const QString& where, long long min, long long max) {
  double d = value.toDouble(std::numeric_limits<double>::quiet_NaN());
  if (!value.isDouble() || std::floor(d) != d || d < static_cast<double>(min) ||
      d > static_cast<double>(max)) {
    Fail(where, QString("expected a whole number from %1 to %2").arg(min).arg(max));
  }
  return static_cast<long long>(d);
}

std::uint8_t Byte(const QJsonValue& value, const QString& where) {
  return static_cast<std::uint8_t>(Integer(value, where, 0, 255));
}

std::uint16_t Word(const QJsonValue& value, const QString& where) {
  return static_cast<std::uint16_t>(Integer(value, where, 0, 65535));
}

// A JSON null becomes a quiet NaN, which is how a missing reading is sent; any other number is
// narrowed to float precision.
float Real(const QJsonValue& value, const QString& where) {
  if (value.isNull()) return std::numeric_limits<float>::quiet_NaN();
  if (!value.isDouble()) Fail(where, "expected a number or null");
  return static_cast<float>(value.toDouble());
}

// Any key outside known fails at once, so a misspelt key is reported rather than silently keeping
// a default.
void CheckKeys(const QJsonObject& object, const QStringList& known, const QString& where) {
  for (const QString& key : object.keys()) {
    if (!known.contains(key)) Fail(where, "unknown key \"" + key + "\"");
  }
}

// "a-b-c" or "a:b:c" into three numbers.
std::array<long long, 3> Triple(const QJsonValue& value, QChar separator, const QString& where,
                                const QString& shape) {
  // toString gives an empty string for a non-string, so isString is also tested. For example,
  // "2024-03-11" gives {2024, 3, 11}, while "2024-3" fails because it has only two parts.
  QStringList parts = value.toString().split(separator);
  if (!value.isString() || parts.size() != 3) Fail(where, "expected \"" + shape + "\"");
  std::array<long long, 3> numbers{};
  for (int i = 0; i < 3; ++i) {
    bool ok = false;
    numbers[i] = parts[i].toLongLong(&ok);
    if (!ok) Fail(where, "expected \"" + shape + "\"");
  }
  return numbers;
}

// position is zero-based and only supplies the default entry number position + 1.
NotebookEntry ParseEntry(const QJsonObject& object, int position, const MeterState& state,
                         const QString& where) {
  CheckKeys(object,
            {"entry", "mode", "ion", "channel", "unit", "value", "temperature", "date", "time"},
            where);
  NotebookEntry e;
  e.entry = object.contains("entry") ? Word(object["entry"], where + ".entry")
                                     : static_cast<std::uint16_t>(position + 1);
  // at() relies on ParseStateJson having checked mode_position against modes before any entry is
  // parsed.
  std::uint8_t current_mode = state.modes.at(state.mode_position);
  e.mode = object.contains("mode") ? Byte(object["mode"], where + ".mode") : current_mode;
  // The default ion follows this entry's own mode, which may differ from the current mode when
  // "mode" is given.
  e.ion = object.contains("ion") ? Byte(object["ion"], where + ".ion") : IonForMode(state, e.mode);
  e.channel =
      object.contains("channel") ? Byte(object["channel"], where + ".channel") : state.channel;
  e.unit = object.contains("unit") ? Byte(object["unit"], where + ".unit") : state.unit;
  e.value = object.contains("value") ? Real(object["value"], where + ".value") : 7.0f;
  e.temperature =
      object.contains("temperature") ? Real(object["temperature"], where + ".temperature") : 22.0f;
  if (object.contains("date")) {
    auto [y, m, d] = Triple(object["date"], '-', where + ".date", "YYYY-MM-DD");
    // Month and day are checked only against the byte range, not the calendar, so 2024-13-40
    // passes as the help text promises.
    if (y < 2000 || y > 2255 || m < 0 || m > 255 || d < 0 || d > 255) {
      Fail(where + ".date", "year must be 2000..2255, month and day 0..255");
    }
    // The year is stored as an offset from 2000 in one byte. For example, 2024 becomes 24 and 2255
    // becomes 255.
    e.year = static_cast<std::uint8_t>(y - 2000);
    e.month = static_cast<std::uint8_t>(m);
    e.day = static_cast<std::uint8_t>(d);
  } else {
    // The default date 2024-01-01 in the same byte form.
    e.year = 24;
    e.month = 1;
    e.day = 1;
  }
  if (object.contains("time")) {
    auto [h, mi, s] = Triple(object["time"], ':', where + ".time", "hh:mm:ss");
    if (h < 0 || h > 255 || mi < 0 || mi > 255 || s < 0 || s > 255) {
      Fail(where + ".time", "hour, minute and second must be 0..255");
    }
    e.hour = static_cast<std::uint8_t>(h);
    e.minute = static_cast<std::uint8_t>(mi);
    e.second = static_cast<std::uint8_t>(s);
  } else {
    e.hour = e.minute = e.second = 0;
  }
  return e;
}

}  // namespace

MeterState ParseStateJson(std::string_view json) {
  QJsonParseError error{};
  QJsonDocument doc =
      QJsonDocument::fromJson(QByteArray(json.data(), static_cast<qsizetype>(json.size())), &error);
  // fromJson returns a null document on a syntax error, and the error object then carries the
  // reason.
  if (doc.isNull()) Fail("state", "not valid JSON: " + error.errorString());
  if (!doc.isObject()) Fail("state", "expected a JSON object");
  QJsonObject root = doc.object();
  CheckKeys(root,
            {"serial", "device_number", "modes", "ions_45_48", "mode_position", "unit", "channel",
             "notebook"},
            "state");

  MeterState state = DefaultState();
  if (root.contains("serial")) state.serial = Word(root["serial"], "serial");
  if (root.contains("device_number")) {
    state.device_number = Word(root["device_number"], "device_number");
  }
  if (root.contains("modes")) {
    // toArray gives an empty array for a non-array, so isArray is tested separately to report the
    // right error.
    QJsonArray modes = root["modes"].toArray();
    if (!root["modes"].isArray() || modes.isEmpty() || modes.size() > 48) {
      Fail("modes", "expected a list of 1 to 48 mode codes");
    }
    // A given list replaces the default modes completely; it is not merged with them.
    state.modes.clear();
    for (int i = 0; i < modes.size(); ++i) {
      state.modes.push_back(Byte(modes[i], QString("modes[%1]").arg(i)));
    }
  }
  if (root.contains("ions_45_48")) {
    QJsonArray ions = root["ions_45_48"].toArray();
    if (!root["ions_45_48"].isArray() || ions.size() != 4) {
      Fail("ions_45_48", "expected a list of 4 ion indices");
    }
    // Exactly four indices; index i belongs to mode code 45 + i.
    for (int i = 0; i < 4; ++i)
      state.ions_45_48[i] = Byte(ions[i], QString("ions_45_48[%1]").arg(i));
  }
  if (root.contains("mode_position")) {
    state.mode_position = Byte(root["mode_position"], "mode_position");
  }
  // Checked even when mode_position is not given, because a shorter "modes" list can leave the
  // default position outside it. For example, "modes": [1, 2] with "mode_position": 2 fails
  // because 2 is not below 2.
  if (state.mode_position >= state.modes.size()) {
    Fail("mode_position",
         QString("must be below the number of modes (%1)").arg(state.modes.size()));
  }
  if (root.contains("unit")) state.unit = Byte(root["unit"], "unit");
  if (root.contains("channel")) state.channel = Byte(root["channel"], "channel");
  // Parsed last so that entry defaults see every earlier override.
  if (root.contains("notebook")) {
    if (!root["notebook"].isArray()) Fail("notebook", "expected a list of entries");
    QJsonArray entries = root["notebook"].toArray();
    // A given notebook replaces the default entries, and an empty list leaves the notebook empty.
    state.notebook.clear();
    for (int i = 0; i < entries.size(); ++i) {
      QString where = QString("notebook[%1]").arg(i);
      if (!entries[i].isObject()) Fail(where, "expected an object");
      state.notebook.push_back(ParseEntry(entries[i].toObject(), i, state, where));
    }
  }
  return state;
}

MeterState LoadStateFile(const std::filesystem::path& path) {
  QFile file(QString::fromStdString(path.string()));
  if (!file.open(QIODevice::ReadOnly)) {
    throw StateFileError("cannot read " + path.string() + ": " + file.errorString().toStdString());
  }
  QByteArray data = file.readAll();
  // The inner message already reads "where: what", so the rethrown one becomes "file:
  // notebook[2].date: ...".
  try {
    return ParseStateJson(
        std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
  } catch (const StateFileError& e) {
    throw StateFileError(path.string() + ": " + e.what());
  }
}

}  // namespace ionlog::sim
