/*
 * Tests reading meter state from JSON text and files. It covers a full document with deliberately
 * impossible dates and the empty object as the default state. It also checks refusals whose
 * message names the offending key, and file errors whose message names the path.
 */
#include "sim/state_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace ionlog::sim {
namespace {

TEST(StateJson, FullStateIsRead) {
  MeterState state = ParseStateJson(R"({
    "serial": 4321, "device_number": 9, "modes": [1, 46], "ions_45_48": [1, 18, 3, 4],
    "mode_position": 1, "unit": 9, "channel": 5,
    "notebook": [
      {"entry": 7, "mode": 46, "ion": 18, "channel": 2, "unit": 11, "value": 12.5,
       "temperature": null, "date": "2025-13-00", "time": "24:61:05"},
      {"value": null}
    ]})");
  EXPECT_EQ(state.serial, 4321);
  EXPECT_EQ(state.device_number, 9);
  EXPECT_EQ(state.modes, (std::vector<std::uint8_t>{1, 46}));
  EXPECT_EQ(state.ions_45_48, (std::array<std::uint8_t, 4>{1, 18, 3, 4}));
  EXPECT_EQ(state.mode_position, 1);
  EXPECT_EQ(state.unit, 9);
  EXPECT_EQ(state.channel, 5);
  ASSERT_EQ(state.notebook.size(), 2u);

  const NotebookEntry& e = state.notebook[0];
  EXPECT_EQ(e.entry, 7);
  EXPECT_EQ(e.unit, 11);
  EXPECT_FLOAT_EQ(e.value, 12.5f);
  // A null temperature becomes NaN.
  EXPECT_TRUE(std::isnan(e.temperature));
  // Impossible dates are kept, so the PC's handling of them can be tried.
  EXPECT_EQ(e.year, 25);
  EXPECT_EQ(e.month, 13);
  EXPECT_EQ(e.day, 0);
  EXPECT_EQ(e.hour, 24);
  EXPECT_EQ(e.minute, 61);

  // A bare entry takes its position and the current settings.
  const NotebookEntry& bare = state.notebook[1];
  EXPECT_EQ(bare.entry, 2);
  // Mode 46 matches modes[1], where 1 is the document's mode_position.
  EXPECT_EQ(bare.mode, 46);
  EXPECT_EQ(bare.ion, 18);
  EXPECT_EQ(bare.channel, 5);
  EXPECT_EQ(bare.unit, 9);
  // A null value becomes NaN as well.
  EXPECT_TRUE(std::isnan(bare.value));
}

TEST(StateJson, EmptyObjectIsTheDefaultState) {
  // Every key is optional: {} gives exactly DefaultState(), and StateProblem finds nothing wrong
  // with it.
  EXPECT_EQ(ParseStateJson("{}"), DefaultState());
  EXPECT_TRUE(StateProblem(DefaultState()).empty());
}

// Each case pairs a JSON text with a word that its error message must contain.
class BadState : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(BadState, IsRefusedNamingTheKey) {
  auto [json, key] = GetParam();
  try {
    ParseStateJson(json);
    FAIL() << "accepted " << json;
  } catch (const StateFileError& e) {
    EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
  }
}

// The cases cover a non-object top level, broken syntax and an unknown key. They also cover a
// serial of 70000, a fractional unit, an empty mode list, a position past the last mode, three
// ions instead of four, and dates in another format or before 2000. Errors inside entries are
// named by index, as in notebook[0].date.
INSTANTIATE_TEST_SUITE_P(
    Refused, BadState,
    ::testing::Values(std::pair{"[1, 2]", "object"}, std::pair{"{", "JSON"},
                      std::pair{R"({"serail": 1})", "serail"},
                      std::pair{R"({"serial": 70000})", "serial"},
                      std::pair{R"({"unit": 1.5})", "unit"}, std::pair{R"({"modes": []})", "modes"},
                      std::pair{R"({"modes": [1, 2], "mode_position": 2})", "mode_position"},
                      std::pair{R"({"ions_45_48": [1, 2, 3]})", "ions_45_48"},
                      std::pair{R"({"notebook": [{"date": "11.03.2024"}]})", "notebook[0].date"},
                      std::pair{R"({"notebook": [{"date": "1999-01-01"}]})", "notebook[0].date"},
                      std::pair{R"({"notebook": [{}, {"tme": "10:00:00"}]})", "tme"},
                      std::pair{R"({"notebook": [{"value": "7"}]})", "notebook[0].value"}));

TEST(StateJson, FileErrorsNameTheFile) {
  EXPECT_THROW(LoadStateFile("/nonexistent/state.json"), StateFileError);

  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("ionlog-sim-state-" + std::to_string(::getpid()) + ".json");
  std::ofstream(path) << R"({"channel": 3, "notebook": []})";
  EXPECT_EQ(LoadStateFile(path).channel, 3);
  EXPECT_TRUE(LoadStateFile(path).notebook.empty());
  // Opening the ofstream truncates the file, so this replaces the earlier content.
  std::ofstream(path) << R"({"channel": -1})";
  try {
    LoadStateFile(path);
    ADD_FAILURE() << "accepted a negative channel";
  } catch (const StateFileError& e) {
    EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos);
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace ionlog::sim
