// SPDX-License-Identifier: MIT
#include "uCommandLine.h"

#include <QtCore/QCommandLineOption>
#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <cstdio>
#include <initializer_list>

#include "uVersion.h"

namespace {

const QString VersionName = QStringLiteral("version");

void Describe(QCommandLineParser& Parser) {
  Parser.setApplicationDescription(
      QStringLiteral("Sums 1..100 on a worker thread and shows the outcome in a window.\n"
                     "Qt's own options (-platform, -display, -style, ...) are accepted too; "
                     "--help-all lists them."));
  // Qt's options are single-dash words (-platform); so are ours here.
  Parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  Parser.addHelpOption();
  Parser.addOption(QCommandLineOption({QStringLiteral("v"), VersionName},
                                      QStringLiteral("Displays version information.")));
}

}  // namespace

QString TCommandLine::VersionText() {
  return QStringLiteral("simplethreads " SIMPLE_APP_FILE_VERSION
                        " (product version " SIMPLE_APP_PRODUCT_VERSION ")\n");
}

QString TCommandLine::NoDisplayText() {
  return QStringLiteral(
      "simplethreads: no display: none of DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM is set "
      "(to run without a screen, set QT_QPA_PLATFORM=offscreen)\n");
}

namespace {

// Parses Args before the application object exists: Qt's own options are
// unknown here, which is not an error yet.
bool PrePassHas(const QStringList& Args, std::initializer_list<const char*> Names) {
  QCommandLineParser Parser;
  Describe(Parser);
  (void)Parser.parse(Args);
  for (const char* Name : Names) {
    if (Parser.isSet(QString::fromLatin1(Name))) return true;
  }
  return false;
}

}  // namespace

// Only a command line that is nothing but a version request is answered
// before the application object: anything the pre-pass cannot read (Qt's own
// options, a stray argument, an unknown option) goes to Process, which
// answers --version there too or reports the error.
bool TCommandLine::AsksForVersion(const QStringList& Args) {
  QCommandLineParser Parser;
  Describe(Parser);
  return Parser.parse(Args) && Parser.positionalArguments().isEmpty() && Parser.isSet(VersionName);
}

bool TCommandLine::AsksForInfo(const QStringList& Args) {
  return PrePassHas(Args, {"help", "help-all", "version"});
}

bool TCommandLine::NoDisplay(const QStringList& Args,
                             const std::function<bool(const char*)>& IsSet) {
  for (const char* Name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    if (IsSet(Name)) return false;
  }
  // Qt takes its options with one dash or two; -platform and -display need a
  // value. A -display names the X display, whatever DISPLAY says.
  for (qsizetype I = 1; I + 1 < Args.size(); ++I) {
    for (const char* Name : {"platform", "display"}) {
      const QString One = QLatin1Char('-') + QLatin1String(Name);
      if (Args[I] == One || Args[I] == QLatin1Char('-') + One) return false;
    }
  }
  return true;
}

QStringList TCommandLine::OffscreenArguments(const QStringList& Args) {
  QStringList Out;
  for (qsizetype I = 0; I < Args.size(); ++I) {
    const QString& Arg = Args[I];
    const bool HasValue = I > 0 && I + 1 < Args.size();
    if (HasValue && (Arg == QLatin1String("-platform") || Arg == QLatin1String("--platform"))) {
      Out << Arg << QStringLiteral("offscreen");
      ++I;
    } else if (HasValue &&
               (Arg == QLatin1String("-display") || Arg == QLatin1String("--display"))) {
      ++I;
    } else {
      Out << Arg;
    }
  }
  return Out;
}

// A stray argument is an error beside any request, so that a command line
// means one thing whatever it asks for.
TCommandLine::TReading TCommandLine::Read(const QStringList& Args) {
  using enum TReading::TRequest;
  QCommandLineParser Parser;
  Describe(Parser);
  if (!Parser.parse(Args)) {
    QString Text = Parser.errorText();
    if (Text.endsWith(QLatin1Char('.'))) Text.chop(1);
    if (!Text.isEmpty()) Text[0] = Text[0].toLower();
    return {Error, QStringLiteral("simplethreads: %1; see --help\n").arg(Text)};
  }
  if (!Parser.positionalArguments().isEmpty()) {
    return {Error, QStringLiteral("simplethreads: unexpected argument '%1'; see --help\n")
                       .arg(Parser.positionalArguments().constFirst())};
  }
  if (Parser.isSet(QStringLiteral("help")) || Parser.isSet(QStringLiteral("help-all"))) {
    return {Help, {}};
  }
  if (Parser.isSet(VersionName)) return {Version, {}};
  return {Run, {}};
}

std::optional<int> TCommandLine::Process(const QCoreApplication& App) {
  using enum TReading::TRequest;
  const TReading Reading = Read(App.arguments());
  switch (Reading.Request) {
    case Run:
      return std::nullopt;
    case Help: {
      // Qt's parser prints help, Qt's own options too for --help-all, and
      // ends the process with status 0.
      QCommandLineParser Parser;
      Describe(Parser);
      Parser.process(App);
      return 0;
    }
    case Version:
      std::fputs(VersionText().toLocal8Bit().constData(), stdout);
      std::fflush(stdout);
      return 0;
    case Error:
      std::fputs(Reading.Message.toLocal8Bit().constData(), stderr);
      return 1;
  }
  return 1;
}
