// How the benchmarks' main-thread calls reach Qt's event loop: the main
// thread's wake hook posts a QEvent to a receiver on the main thread, whose
// handler runs platform::CheckSynchronize(), exactly as in the program.
//
// Main thread only: construct it after the QCoreApplication and destroy it
// before; while it exists the hook is registered.
#pragma once

#include <memory>

class QObject;

namespace bench {

class TBridge {
 public:
  TBridge();
  ~TBridge();
  TBridge(const TBridge&) = delete;
  TBridge& operator=(const TBridge&) = delete;

 private:
  std::unique_ptr<QObject> FReceiver;
};

}  // namespace bench
