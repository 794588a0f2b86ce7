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
  // Qt takes its options with one dash or two; -platform needs a value.
  for (qsizetype I = 1; I + 1 < Args.size(); ++I) {
    if (Args[I] == QLatin1String("-platform") || Args[I] == QLatin1String("--platform")) {
      return false;
    }
  }
  return true;
}

std::optional<int> TCommandLine::Process(const QCoreApplication& App) {
  QCommandLineParser Parser;
  Describe(Parser);
  Parser.process(App);
  if (Parser.isSet(VersionName)) {
    std::fputs(VersionText().toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (!Parser.positionalArguments().isEmpty()) {
    std::fprintf(stderr, "simplethreads: unexpected argument '%s'; see --help\n",
                 Parser.positionalArguments().constFirst().toLocal8Bit().constData());
    return 1;
  }
  return std::nullopt;
}
