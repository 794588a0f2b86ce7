// SPDX-License-Identifier: MIT
/// \file
/// CacheLineSize: the alignment that keeps two fields written by different
/// threads off one cache line.
///
/// A field that one thread writes often and another polls is aligned to it,
/// so that neither side's writes take the other's line away (false sharing).
/// It is the processor's line, or the pair of lines that the processor's
/// prefetcher fetches together where that pair shares ownership the same way:
/// 128 bytes on Apple's arm64 processors (whose line is 128) and on POWER
/// (likewise), 64 everywhere else. It is fixed per target rather than taken
/// from std::hardware_destructive_interference_size, whose value a compiler
/// may change between versions or tuning flags: the constant sets the layout
/// of installed types, which must not change under a program that was built
/// against them. For the same reason it stays 64 on x86-64 and on the other
/// arm64 systems, where it has always been 64.
#pragma once

#include "simplethreads/platform/Cxx20.h"

#include <cstddef>

namespace simplethreads::platform {

#if (defined(__APPLE__) && defined(__aarch64__)) || defined(__powerpc64__) || defined(__PPC64__)
/// The alignment that keeps two threads' fields off one cache line (see this header).
inline constexpr std::size_t CacheLineSize = 128;
#else
/// The alignment that keeps two threads' fields off one cache line (see this header).
inline constexpr std::size_t CacheLineSize = 64;
#endif

static_assert((CacheLineSize & (CacheLineSize - 1)) == 0, "an alignment is a power of two");

}  // namespace simplethreads::platform
