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

// Info: answered on the offscreen platform (help) or at once (the version).
// Version: answered before the application object, which only a command line
// of nothing but the version request is; any other goes to the parser proper,
// which answers --version too, or reports what it cannot read (status 1).
TEST(TCommandLine, AsksForInfo) {
  const struct {
    QStringList Args;
    bool Info;
    bool Version;
  } Cases[] = {
      {{"simplethreads"}, false, false},
      {{"simplethreads", "--help"}, true, false},
      {{"simplethreads", "-h"}, true, false},
      {{"simplethreads", "--help-all"}, true, false},
      {{"simplethreads", "--version"}, true, true},
      {{"simplethreads", "-v"}, true, true},
      // Qt's own options are unknown at this point and do not hide ours.
      {{"simplethreads", "-platform", "offscreen", "--version"}, true, false},
      {{"simplethreads", "-platform", "offscreen"}, false, false},
      {{"simplethreads", "-style", "fusion", "--bogus"}, false, false},
      // A version request with something wrong beside it is an error.
      {{"simplethreads", "--version", "--bogus"}, true, false},
      {{"simplethreads", "-v", "stray"}, true, false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Args.join(' ').toStdString());
    EXPECT_EQ(TCommandLine::AsksForInfo(Case.Args), Case.Info);
    EXPECT_EQ(TCommandLine::AsksForVersion(Case.Args), Case.Version);
  }
}

TEST(TCommandLine, NoDisplay) {
  const struct {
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
  EXPECT_EQ(Text.count('\n'), 1);
  EXPECT_TRUE(Text.endsWith('\n'));
  for (const char* Word : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "offscreen"}) {
    EXPECT_TRUE(Text.contains(QLatin1String(Word))) << Word;
  }
}

}  // namespace
