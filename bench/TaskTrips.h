// SPDX-License-Identifier: MIT
// The two round trips that the task benchmarks compare, the same on every
// system: a task whose work returns and whose ending runs on the main thread,
// and the same posted by hand (PostJob, then TSimpleUI::Post). Each calls
// Done on the main thread at the trip's end.
//
// Any thread; the worker and the owner outlive the trip.
#pragma once

#include <functional>
#include <utility>

#include "simplethreads/framework/uSimpleThread.h"
#include "simplethreads/framework/uSimpleUI.h"
#include "simplethreads/tasks/uTask.h"

namespace bench {

inline void StartTaskTrip(simplethreads::TSimpleThread& Worker,
                          const simplethreads::TTaskOwner& Owner, std::function<void()> Done) {
  simplethreads::RunTask(Worker, Owner, [] { return 1; }).Then([Done = std::move(Done)](int&) {
    Done();
  });
}

// The work's result travels in the post, as a task's does.
inline void StartHandTrip(simplethreads::TSimpleThread& Worker, std::function<void()> Done) {
  Worker.PostJob(simplethreads::TJobEvent([Done = std::move(Done)] {
    const int Result = 1;
    simplethreads::TSimpleUI::Post([Done, Result] {
      static_cast<void>(Result);
      Done();
    });
  }));
}

}  // namespace bench
