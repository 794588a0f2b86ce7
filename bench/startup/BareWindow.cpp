// SPDX-License-Identifier: MIT
// The yardstick for the Linux program's start-up and memory: a bare Qt 6
// Widgets window of the program's shape (its size, title, font, memo and two
// buttons with their captions), written on Qt Widgets alone. No framework, no
// worker thread, no main-thread bridge, no icon, no command line, nothing
// before the application object. It ends on SIGTERM's default action.
#include <QtCore/QString>
#include <QtGui/QFont>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

int main(int argc, char** argv) {
  QApplication Application(argc, argv);
  QWidget Window;
  Window.setWindowTitle(QStringLiteral("Form1"));
  QFont Font(QStringLiteral("MS Sans Serif"));
  Font.setPixelSize(11);
  Font.setStyleHint(QFont::SansSerif);
  Window.setFont(Font);
  Window.setGeometry(211, 327, 429, 504);
  QPlainTextEdit Memo(QStringLiteral("Memo1"), &Window);
  Memo.setGeometry(8, 24, 193, 433);
  Memo.setTabChangesFocus(true);
  QPushButton Button1(QStringLiteral("SumThread 100"), &Window);
  Button1.setGeometry(232, 32, 153, 25);
  QPushButton Button5(QStringLiteral("SumThread -1"), &Window);
  Button5.setGeometry(232, 72, 153, 25);
  Window.show();
  return QApplication::exec();
}
