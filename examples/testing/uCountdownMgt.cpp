// SPDX-License-Identifier: MIT
#include "uCountdownMgt.h"

#include <string>

#include <simplethreads/framework/uSimpleUI.h>

using namespace simplethreads;

TCountdownMgt::TCountdownMgt(int From)
    : FFrom(From), FWorker(platform::MakeNamedThread<TSimpleThread>("Countdown", false)) {}

TCountdownMgt::~TCountdownMgt() {
  // The join comes first: a worker still running could post after the flush had returned.
  FWorker.reset();
  TSimpleUI::Flush();
}

void TCountdownMgt::Start() {
  // With FFrom 3 this posts 3, 2, 1, done; with zero or less, just done.
  FWorker->PostJob([this] {
    // On the worker thread.
    for (int N = FFrom; N > 0; --N) PostMsg(std::to_string(N));
    PostMsg("done");
  });
}
