// SPDX-License-Identifier: MIT
#include "Asleep.h"

#include <algorithm>
#include <optional>
#include <string>

#if defined(__linux__)
#include <fstream>
#endif

namespace platformtest {

namespace {

// The thread's state letter ('R' running or runnable, 'S' asleep), from the
// field after the command's closing parenthesis (the command itself may hold
// spaces and parentheses); nothing where it cannot be read.
std::optional<char> StateOf(std::int64_t Thread) {
#if defined(__linux__)
  std::ifstream File("/proc/self/task/" + std::to_string(Thread) + "/stat");
  std::string Line;
  if (!std::getline(File, Line)) return std::nullopt;
  const std::size_t Close = Line.rfind(')');
  if (Close == std::string::npos || Close + 2 >= Line.size()) return std::nullopt;
  return Line[Close + 2];
#else
  (void)Thread;
  return std::nullopt;
#endif
}

}  // namespace

bool TWaiter::Asleep(std::chrono::milliseconds Bound) const {
  const auto Start = std::chrono::steady_clock::now();
  if (!testsupport::Eventually([this] { return FAnnounced.load(); }, Bound)) return false;
  const std::int64_t Thread = FThread.load();
  if (!StateOf(Thread)) return testsupport::WaitUntilAsleep(Thread, Bound);
  const auto Left = Bound - std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - Start);
  return testsupport::Eventually([Thread] { return StateOf(Thread) == 'S'; },
                                 std::max(Left, std::chrono::milliseconds(1)));
}

}  // namespace platformtest
