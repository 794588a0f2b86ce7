// Clang thread-safety annotations. With clang and -Wthread-safety the compiler
// checks that fields marked SIMPLE_GUARDED_BY are only touched with their lock
// held; with other compilers the macros expand to nothing.
#pragma once

#if defined(__clang__)
#define SIMPLE_TSA(x) __attribute__((x))
#else
#define SIMPLE_TSA(x)
#endif

#define SIMPLE_CAPABILITY(name) SIMPLE_TSA(capability(name))
#define SIMPLE_SCOPED_CAPABILITY SIMPLE_TSA(scoped_lockable)
#define SIMPLE_GUARDED_BY(lock) SIMPLE_TSA(guarded_by(lock))
#define SIMPLE_PT_GUARDED_BY(lock) SIMPLE_TSA(pt_guarded_by(lock))
#define SIMPLE_REQUIRES(...) SIMPLE_TSA(requires_capability(__VA_ARGS__))
#define SIMPLE_ACQUIRE(...) SIMPLE_TSA(acquire_capability(__VA_ARGS__))
#define SIMPLE_RELEASE(...) SIMPLE_TSA(release_capability(__VA_ARGS__))
#define SIMPLE_EXCLUDES(...) SIMPLE_TSA(locks_excluded(__VA_ARGS__))
