// SPDX-License-Identifier: MIT
// TQuitSignals: turns SIGTERM, SIGINT and SIGHUP into one call on the main
// thread, made from Qt's event loop, so that the program can end the way
// closing its window does.
//
// How: the signal handler only writes the signal's number, one byte, into a
// socket pair (send with MSG_DONTWAIT: it never blocks, never raises SIGPIPE,
// and keeps errno). A QSocketNotifier on the other end wakes the event loop;
// its slot reads every byte and calls OnSignal with the number of the first
// signal. Nothing else runs inside the handler.
//
// Once:
//   - OnSignal runs at most once per object: a signal that arrives while the
//     first one is being handled, or after it, is read and dropped.
//   - A signal whose disposition was SIG_IGN when the object was made stays
//     ignored (a program started under nohup, or in the background of a
//     non-interactive shell, keeps what its parent chose).
//   - The destruction puts back the dispositions the object found, so a
//     signal after it does what it did before (by default, ends the process).
//     Until then a signal is only read and dropped: the program destroys this
//     object after its window and its dispatcher (main.cpp), so a signal
//     during their joins does not end a shutdown that hangs there; only a
//     hang after the destruction can be interrupted. A signal caught while no
//     object watches gets the default action. The socket pair stays open for
//     the process's life, so a handler running on another thread can never
//     write into a descriptor that was closed and reused.
//
// Threads: construct, use and destroy on the thread that runs the Qt event
// loop, after the application object exists and before it is destroyed. At
// most one object at a time (the handler has one destination). The handler
// itself may run on any thread.
#pragma once

#include <QtCore/QObject>
#include <csignal>
#include <functional>
#include <utility>
#include <vector>

class QSocketNotifier;

class TQuitSignals final : public QObject {
  Q_OBJECT

 public:
  // The signals handled: SIGTERM, SIGINT, SIGHUP.
  static const std::vector<int>& Signals();

  // Installs the handlers (except for ignored signals) and starts watching.
  // Throws std::system_error if the socket pair or a handler cannot be set
  // up, or std::logic_error if another object exists.
  explicit TQuitSignals(std::function<void(int Signal)> OnSignal, QObject* Parent = nullptr);
  ~TQuitSignals() override;
  TQuitSignals(const TQuitSignals&) = delete;
  TQuitSignals& operator=(const TQuitSignals&) = delete;

 private:
  void Readable();
  void Restore() noexcept;  // puts back the dispositions in FInstalled

  std::function<void(int)> FOnSignal;
  QSocketNotifier* FNotifier = nullptr;  // a Qt child of this object
  bool FTaken = false;                   // OnSignal has been called (main thread only)
  // The signals this object installed its handler for, with what it found
  // there (main thread only).
  std::vector<std::pair<int, struct sigaction>> FInstalled;
};
