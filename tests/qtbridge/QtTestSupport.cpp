// SPDX-License-Identifier: MIT
#include "QtTestSupport.h"

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

namespace qttest {

bool RunLoopUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout) {
  if (Done()) return true;
  // A real loop, woken by posted events as the program's is; the condition is
  // looked at every millisecond.
  QEventLoop Loop;
  QTimer Poll;
  QObject::connect(&Poll, &QTimer::timeout, &Loop, [&] {
    if (Done()) Loop.quit();
  });
  Poll.start(1);
  QTimer::singleShot(Timeout, &Loop, &QEventLoop::quit);
  Loop.exec();
  return Done();
}

}  // namespace qttest
