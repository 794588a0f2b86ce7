// SPDX-License-Identifier: MIT
/// \file
/// Stops a build that is not C++20 at its first include of a SimpleThreads
/// header, with one message that names the cause, before the headers' use of
/// C++20 names fails in ways that do not. Every installed header includes it
/// first. MSVC reports its language version in `_MSVC_LANG` (its
/// `__cplusplus` stays 199711L unless `/Zc:__cplusplus` is given).
#pragma once

#if defined(_MSVC_LANG)
#if _MSVC_LANG < 202002L
#error "SimpleThreads needs C++20: compile with /std:c++20 (CMake: its targets ask for cxx_std_20)"
#endif
#elif !defined(__cplusplus) || __cplusplus < 202002L
#error "SimpleThreads needs C++20: compile with -std=c++20 (CMake: its targets ask for cxx_std_20)"
#endif
