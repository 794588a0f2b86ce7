# SPDX-License-Identifier: MIT
# Runs the Windows program with each command line below and checks that it
# answers without a window: the exit status, the text on the stream it
# belongs on, and nothing on the other. A program that opened its window
# instead would not end: each run is bounded, and one that runs out of time
# fails saying so.
#
#   cmake -DPROGRAM=<simplethreads.exe> [-DRUNNER=<launcher|arguments>] -P CommandLineCheck.cmake
#
# RUNNER: what starts a Windows program here (under Wine, cmake/wine-run.sh
# with its prefix), its parts separated by |; empty where the program runs
# as it is.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" runner "${RUNNER}")

set(version_line "^simplethreads [0-9]+(\\.[0-9]+)+ \\(product version [0-9]+(\\.[0-9]+)+\\)\r?\n$")
set(usage "^Usage: simplethreads \\[options\\]\r?\n.*-h, --help .*-v, --version ")
# Each case: arguments (separated by ,) | status | stream (out or err) | what it must match.
set(cases
  "--version|0|out|${version_line}"
  "-v|0|out|${version_line}"
  "--help|0|out|${usage}"
  "-h|0|out|${usage}"
  "--help,--version|0|out|${usage}"
  "--bogus|1|err|^simplethreads: unknown option '--bogus'\r?\nUsage: simplethreads \\[options\\]"
  "-v,stray|1|err|^simplethreads: unexpected argument 'stray'[;] see --help\r?\n$"
  "stray|1|err|^simplethreads: unexpected argument 'stray'[;] see --help\r?\n$")

set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 arguments)
  list(GET fields 1 expected_status)
  list(GET fields 2 stream)
  list(GET fields 3 expected_text)
  string(REPLACE "," ";" arguments "${arguments}")
  execute_process(
    COMMAND ${runner} "${PROGRAM}" ${arguments}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    TIMEOUT 30)
  if(stream STREQUAL "out")
    set(text "${out}")
    set(other "${err}")
    set(stream_name "standard output")
  else()
    set(text "${err}")
    set(other "${out}")
    set(stream_name "standard error")
  endif()
  list(JOIN arguments " " shown)
  set(what "simplethreads ${shown}")
  if(NOT status STREQUAL expected_status)
    string(APPEND failures "\n${what}: status '${status}', expected ${expected_status}")
  endif()
  if(NOT text MATCHES "${expected_text}")
    string(APPEND failures "\n${what}: ${stream_name} is\n[${text}]\nexpected to match\n[${expected_text}]")
  endif()
  if(NOT other STREQUAL "")
    string(APPEND failures "\n${what}: wrote beside its ${stream_name} too:\n[${other}]")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
