// The command line before the application object: when it asks only for help
// or the version, and when Qt would find no display.
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <cstring>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "uCommandLine.h"

namespace {

// Each row pairs a command line with the expected answer to whether it asks only for help or the
// version. The program name comes first in every row, as in argv.
TEST(TCommandLine, AsksForInfo) {
  const struct {
    QStringList Args;
    bool Info;
  } Cases[] = {
      {{"simplethreads"}, false},
      {{"simplethreads", "--help"}, true},
      {{"simplethreads", "-h"}, true},
      {{"simplethreads", "--help-all"}, true},
      {{"simplethreads", "--version"}, true},
      {{"simplethreads", "-v"}, true},
      // Qt's own options are unknown at this point and do not hide ours.
      {{"simplethreads", "-platform", "offscreen", "--version"}, true},
      {{"simplethreads", "-platform", "offscreen"}, false},
      {{"simplethreads", "-style", "fusion", "--bogus"}, false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Args.join(' ').toStdString());
    EXPECT_EQ(TCommandLine::AsksForInfo(Case.Args), Case.Info);
    // The expected value comes from the arguments, not from a column: for "--help" AsksForInfo
    // must be true and this false, while "-v" makes both true.
    EXPECT_EQ(TCommandLine::AsksForVersion(Case.Args),
              Case.Args.contains("--version") || Case.Args.contains("-v"));
  }
}

TEST(TCommandLine, NoDisplay) {
  const struct {
    // Names of the variables that count as set for this row; no values are kept, since the lookup
    // below only answers whether a name is present.
    std::initializer_list<const char*> Set;
    QStringList Args;
    bool NoDisplay;
  } Cases[] = {
      {{}, {"simplethreads"}, true},
      {{"DISPLAY"}, {"simplethreads"}, false},
      {{"WAYLAND_DISPLAY"}, {"simplethreads"}, false},
      {{"QT_QPA_PLATFORM"}, {"simplethreads"}, false},
      {{}, {"simplethreads", "-platform", "offscreen"}, false},
      {{}, {"simplethreads", "--platform", "offscreen"}, false},
      {{}, {"simplethreads", "-platform"}, true},  // no value: Qt takes no platform from it
      {{}, {"simplethreads", "-style", "fusion"}, true},
      {{"XDG_SESSION_TYPE"}, {"simplethreads"}, true},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Args.join(' ').toStdString());
    // Stands in for the environment, so the result does not hang on the variables of the machine
    // running the test. Compares text, because equal literals need not share an address; an empty
    // Set answers false for every name.
    const auto IsSet = [&](const char* Name) {
      for (const char* Set : Case.Set) {
        if (std::strcmp(Set, Name) == 0) return true;
      }
      return false;
    };
    EXPECT_EQ(TCommandLine::NoDisplay(Case.Args, IsSet), Case.NoDisplay);
  }
}

TEST(TCommandLine, TheNoDisplayLineNamesTheVariablesAndTheOffscreenPlatform) {
  const QString Text = TCommandLine::NoDisplayText();
  // One newline in all, and it is the last character: the message is a single, finished line.
  EXPECT_EQ(Text.count('\n'), 1);
  EXPECT_TRUE(Text.endsWith('\n'));
  for (const char* Word : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "offscreen"}) {
    EXPECT_TRUE(Text.contains(QLatin1String(Word))) << Word;
  }
}

}  // namespace
