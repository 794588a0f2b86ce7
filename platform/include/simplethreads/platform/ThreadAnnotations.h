// SPDX-License-Identifier: MIT
/// \file
/// Clang thread-safety annotations. With clang and -Wthread-safety the compiler
/// checks that fields marked SIMPLE_GUARDED_BY are only touched with their lock
/// held; with other compilers the macros expand to nothing.
#pragma once

#include "simplethreads/platform/Cxx20.h"

/// \def SIMPLE_TSA(x)
/// The attribute x with clang; nothing with other compilers.
#if defined(__clang__)
#define SIMPLE_TSA(x) __attribute__((x))
#else
#define SIMPLE_TSA(x)
#endif

/// Marks a class as a lock named name (a capability).
#define SIMPLE_CAPABILITY(name) SIMPLE_TSA(capability(name))
/// Marks a class whose objects hold a lock for their lifetime.
#define SIMPLE_SCOPED_CAPABILITY SIMPLE_TSA(scoped_lockable)
/// A field read and written only with lock held.
#define SIMPLE_GUARDED_BY(lock) SIMPLE_TSA(guarded_by(lock))
/// A pointer field whose target is read and written only with lock held.
#define SIMPLE_PT_GUARDED_BY(lock) SIMPLE_TSA(pt_guarded_by(lock))
/// A function that its callers call with the locks held.
#define SIMPLE_REQUIRES(...) SIMPLE_TSA(requires_capability(__VA_ARGS__))
/// A function that returns with the locks held (its object, with none named).
#define SIMPLE_ACQUIRE(...) SIMPLE_TSA(acquire_capability(__VA_ARGS__))
/// A function that releases the locks (its object, with none named).
#define SIMPLE_RELEASE(...) SIMPLE_TSA(release_capability(__VA_ARGS__))
/// A function that its callers must not call with the locks held (it takes them).
#define SIMPLE_EXCLUDES(...) SIMPLE_TSA(locks_excluded(__VA_ARGS__))
