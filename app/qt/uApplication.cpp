// SPDX-License-Identifier: MIT
#include "uApplication.h"

#include <QtCore/QDir>
#include <QtCore/QString>
#include <QtGui/QImageReader>
#include <QtGui/QPixmap>
#include <iostream>

#include "simplethreads/platform/MainThread.h"
#include "uExceptionReport.h"

using namespace simplethreads;

TApplication::TApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {}

// The resources mirror the icon theme's layout, <n>x<n>/apps/simplethreads.png,
// so that the sizes are listed once, where the files are compiled in. Each
// file is read as PNG by name: a reader left to find the format asks every
// image format plugin Qt has, which loads them all (and the JPEG library).
QIcon TApplication::ProgramIcon() {
  QIcon Icon;
  const QDir Theme(QStringLiteral(":/icons/hicolor"));
  for (const QString& Size : Theme.entryList(QDir::Dirs)) {
    QImageReader Reader(Theme.filePath(Size + QStringLiteral("/apps/simplethreads.png")), "png");
    Reader.setAutoDetectImageFormat(false);
    Icon.addPixmap(QPixmap::fromImageReader(&Reader));
  }
  return Icon;
}

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
  try {
    return QApplication::notify(Receiver, Event);
  } catch (...) {
    if (!platform::IsMainThread()) throw;
    ReportException(std::cerr, std::current_exception());
    return false;
  }
}

void TApplication::ReportException(std::ostream& Out, const std::exception_ptr& Error) {
  ReportHandlerException(Out, Error);
}
