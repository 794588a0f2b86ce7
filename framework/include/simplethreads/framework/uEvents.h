// SPDX-License-Identifier: MIT
/// \file
/// Events: bound methods, shared by the whole framework.
///
/// An event is "assigned" when it holds a target (operator bool). Raising an
/// unassigned event does nothing; every Do... operation checks. An event runs on
/// the thread that raises it: only the dispatcher (uSimpleUI) moves work to
/// another thread.
#pragma once

#include "simplethreads/platform/Cxx20.h"

#include <functional>
#include <string>

namespace simplethreads {

/// A job: no arguments. What a worker thread runs and what the main-thread call
/// carries.
using TJobEvent = std::function<void()>;

/// Receives one message text.
using TMessageEvent = std::function<void(const std::string& Msg)>;

/// Receives one untyped data pointer: the execute and release actions of a
/// dispatcher item.
using TDataEvent = std::function<void(void* Data)>;

}  // namespace simplethreads
