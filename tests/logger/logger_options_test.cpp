/*
 * Checks ParseOptions and HelpText in-process, without starting the program. Malformed command
 * lines must throw std::invalid_argument whose message contains a given reason. Valid ones must
 * fill the matching fields of Options.
 */
#include "logger/logger_options.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "broker/publisher.h"

namespace ionlog::logger {
namespace {

using Command = Options::Command;

// What the program answers with status 2: every case names the option at fault.
TEST(LoggerOptions, RefusedWithTheReason) {
  // One refused command line and a fragment its error message must contain. Matching is by
  // substring, so the fragment need not be the whole message.
  struct Case {
    std::vector<std::string> args;
    const char* reason;  // part of the message
  };
  const Case cases[] = {
      // An option without a value takes none: "--clear=no" would otherwise clear.
      {{"notebook", "--port", "p", "--clear=no"}, "--clear takes no value"},
      {{"notebook", "--port", "p", "--clear=false"}, "--clear takes no value"},
      {{"notebook", "--port", "p", "--clear="}, "--clear takes no value"},
      {{"poll", "--help=x"}, "--help takes no value"},
      {{"--version=1"}, "--version takes no value"},
      {{"publish", "--table", "t.dbf", "--mqtt", "mqtt://h/l", "--from-start=no"},
       "--from-start takes no value"},
      // publish works on a table alone: it needs one, and talks to no meter.
      {{"publish", "--mqtt", "mqtt://h/l"}, "--table PATH is missing"},
      {{"publish", "--table", "t.dbf"}, "--mqtt URL is missing"},
      {{"publish", "--table", "t.dbf", "--mqtt", "mqtt://h/l", "--port", "p"}, "--port here"},
      {{"publish", "--table", "t.dbf", "--mqtt", "mqtt://h/l", "--clear"}, "--clear here"},
      {{"poll", "--port", "p", "--from-start"}, "--from-start here"},
      {{"poll", "--port", "p", "--table"}, "--table needs a value"},
      {{"poll", "--port", "p", "--interval=2"}, "3 to 3600"},
  };
  // SCOPED_TRACE attaches the arguments to any failure inside the loop, so a failing case can be
  // told apart from the others.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    try {
      // A parse that returns counts as a failure. An exception of any type other than
      // std::invalid_argument is not caught here and fails the whole test.
      ParseOptions(c.args);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

TEST(LoggerOptions, ValuesInlineOrNext) {
  // Both value forms appear on one command line: --port=p inline, and --table with its value as
  // the next argument.
  const Options notebook = ParseOptions({"notebook", "--port=p", "--clear", "--table", "t.dbf"});
  EXPECT_EQ(notebook.command, Command::kNotebook);
  EXPECT_EQ(notebook.port, "p");
  EXPECT_TRUE(notebook.clear);
  EXPECT_EQ(notebook.table, "t.dbf");

  // --help is accepted without --port, and --clear stays false unless given.
  const Options help = ParseOptions({"notebook", "--help"});
  EXPECT_TRUE(help.help);
  EXPECT_FALSE(help.clear);
}

TEST(LoggerOptions, PublishTakesATableAndTheBrokerOptions) {
  // Skipped rather than failed when PublishingAvailable reports a build without an MQTT client.
  if (!broker::PublishingAvailable()) GTEST_SKIP() << "a build without an MQTT client";
  // A table name with a space stays one value. --mqtt-ca is given inline while
  // --mqtt-password-file takes the next argument.
  const Options all =
      ParseOptions({"publish", "--table", "DATA 1.DBF", "--from-start", "--mqtt", "mqtt://h/l",
                    "--mqtt-ca=ca.pem", "--mqtt-password-file", "pw"});
  EXPECT_EQ(all.command, Command::kPublish);
  EXPECT_EQ(all.table, "DATA 1.DBF");
  EXPECT_TRUE(all.fromStart);
  EXPECT_EQ(all.mqtt, "mqtt://h/l");
  EXPECT_EQ(all.mqttCa, "ca.pem");
  EXPECT_EQ(all.mqttPasswordFile, "pw");
  // Without --from-start, fromStart stays false.
  EXPECT_FALSE(ParseOptions({"publish", "--table", "t", "--mqtt", "mqtt://h/l"}).fromStart);

  // The publish help must contain its usage line, while the general help only has to name the
  // command.
  const std::string help = HelpText(Command::kPublish);
  EXPECT_NE(help.find("publish --table PATH [--from-start] --mqtt URL"), std::string::npos);
  EXPECT_NE(help.find("--from-start"), std::string::npos);
  EXPECT_NE(HelpText(Command::kNone).find("publish"), std::string::npos);
}

}  // namespace
}  // namespace ionlog::logger
