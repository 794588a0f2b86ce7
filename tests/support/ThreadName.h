// SPDX-License-Identifier: MIT
// Reading a thread's name back the way the system's tools see it.
#pragma once

#include <optional>
#include <string>

namespace testsupport {

// Capture on the thread to look at; Seen on any thread afterwards, while that
// thread still runs (Capture must happen before Seen: order them with an event
// or a join).
class TSystemThreadName {
 public:
  // On the thread to look at. Linux: remembers the thread's kernel id, so that
  // Seen reads what /proc (and top -H) shows from outside. Windows: reads
  // GetThreadDescription now, if the system has it.
  void Capture();
  // The name as the system shows it, or nothing if this system offers no way
  // to read it (Why() says why).
  std::optional<std::string> Seen() const;
  const std::string& Why() const { return FWhy; }

 private:
  long FThreadId = 0;                // Linux
  std::optional<std::string> FName;  // Windows
  std::string FWhy;
};

}  // namespace testsupport
