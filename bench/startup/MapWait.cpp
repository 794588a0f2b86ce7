// SPDX-License-Identifier: MIT
// Starts two programs in turn, interleaved, and measures each start: the time
// from just before fork to the X server's MapNotify for the program's first
// top-level window, and the program's peak resident memory (VmHWM) once its
// window has been mapped for a while. Then it ends the program with SIGTERM.
//
//   startup_mapwait ROUNDS SETTLE_MS PROGRAM_A PROGRAM_B
//
// DISPLAY names the X server. Without a window manager a top-level window is
// a child of the root window, and its map is reported to a client that
// selects the root's substructure events at the moment the program maps it;
// with one, the child of the root is the frame around the window, mapped once
// the window manager has framed it. One program at a time is started, so the
// first such map after a start is that program's.
//
// Each round starts A then B on odd rounds and B then A on even ones, after
// one uncounted start of each (the first start reads the files from disk).
// Prints one line per start: "A|B round startup_ms peak_kib". Status 1 when a
// start cannot be measured (no map within 20 s, a program that ends early).
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;

struct TFree {
  void operator()(void* P) const { std::free(P); }
};

[[noreturn]] void Fail(const std::string& Why) {
  std::fprintf(stderr, "startup_mapwait: %s\n", Why.c_str());
  std::exit(1);
}

// Waits until the root window reports a map of a window that is not
// override-redirect (a menu or tooltip), or until Deadline. True on a map.
bool WaitForMap(xcb_connection_t* X, TClock::time_point Deadline) {
  for (;;) {
    while (std::unique_ptr<xcb_generic_event_t, TFree> Event{xcb_poll_for_event(X)}) {
      if ((Event->response_type & 0x7f) != XCB_MAP_NOTIFY) continue;
      const auto* Map = reinterpret_cast<const xcb_map_notify_event_t*>(Event.get());
      if (Map->override_redirect == 0) return true;
    }
    if (xcb_connection_has_error(X) != 0) Fail("the X connection broke");
    const auto Left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
    if (Left <= 0) return false;
    pollfd Fd{xcb_get_file_descriptor(X), POLLIN, 0};
    (void)::poll(&Fd, 1, static_cast<int>(Left));
  }
}

long PeakKiB(pid_t Pid) {
  std::ifstream Status("/proc/" + std::to_string(Pid) + "/status");
  std::string Word;
  while (Status >> Word) {
    if (Word == "VmHWM:") {
      long KiB = 0;
      Status >> KiB;
      return KiB;
    }
  }
  return -1;
}

// Ends the program: SIGTERM, then SIGKILL if it is still there after 10 s.
void Stop(pid_t Pid) {
  ::kill(Pid, SIGTERM);
  const auto Deadline = TClock::now() + std::chrono::seconds(10);
  int Status = 0;
  while (::waitpid(Pid, &Status, WNOHANG) == 0) {
    if (TClock::now() > Deadline) {
      ::kill(Pid, SIGKILL);
      ::waitpid(Pid, &Status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// One start of Program: returns milliseconds to the map and the peak in KiB.
std::pair<double, long> Start(xcb_connection_t* X, const char* Program, int SettleMs) {
  // Anything left from the previous program (its unmaps) is dropped first.
  {
    const auto Cookie = xcb_get_input_focus(X);
    std::free(xcb_get_input_focus_reply(X, Cookie, nullptr));
    while (std::unique_ptr<xcb_generic_event_t, TFree> Event{xcb_poll_for_event(X)}) {
    }
  }
  const auto T0 = TClock::now();
  const pid_t Pid = ::fork();
  if (Pid < 0) Fail("fork failed");
  if (Pid == 0) {
    ::execl(Program, Program, static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  const bool Mapped = WaitForMap(X, T0 + std::chrono::seconds(20));
  const auto T1 = TClock::now();
  if (!Mapped) {
    Stop(Pid);
    Fail(std::string("no window of ") + Program + " was mapped within 20 s");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(SettleMs));
  int Status = 0;
  if (::waitpid(Pid, &Status, WNOHANG) != 0) Fail(std::string(Program) + " ended by itself");
  const long Peak = PeakKiB(Pid);
  Stop(Pid);
  return {std::chrono::duration<double, std::milli>(T1 - T0).count(), Peak};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: startup_mapwait ROUNDS SETTLE_MS PROGRAM_A PROGRAM_B\n", stderr);
    return 2;
  }
  const int Rounds = std::atoi(argv[1]);
  const int SettleMs = std::atoi(argv[2]);
  const char* const Programs[2] = {argv[3], argv[4]};
  xcb_connection_t* X = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(X) != 0) Fail("cannot connect to the X server");
  xcb_screen_t* Screen = xcb_setup_roots_iterator(xcb_get_setup(X)).data;
  const uint32_t Mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  const auto Cookie =
      xcb_change_window_attributes_checked(X, Screen->root, XCB_CW_EVENT_MASK, &Mask);
  if (std::unique_ptr<xcb_generic_error_t, TFree> Error{xcb_request_check(X, Cookie)}) {
    Fail("cannot watch the root window");
  }
  for (int Round = 0; Round <= Rounds; ++Round) {
    for (int Turn = 0; Turn < 2; ++Turn) {
      const int Which = (Round % 2 == 0) ? 1 - Turn : Turn;  // round 0 is the uncounted one
      const auto [Ms, KiB] = Start(X, Programs[Which], SettleMs);
      if (Round > 0) std::printf("%c %d %.2f %ld\n", Which == 0 ? 'A' : 'B', Round, Ms, KiB);
      std::fflush(stdout);
    }
  }
  xcb_disconnect(X);
  return 0;
}
