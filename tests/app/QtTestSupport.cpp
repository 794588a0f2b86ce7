#include "QtTestSupport.h"

#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <ostream>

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

TStreamCapture::TStreamCapture(std::ostream& Stream)
    : FStream(Stream), FSaved(Stream.rdbuf(FBuffer.rdbuf())) {}

TStreamCapture::~TStreamCapture() { FStream.rdbuf(FSaved); }

}  // namespace qttest
