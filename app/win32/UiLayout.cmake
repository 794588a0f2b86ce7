# SPDX-License-Identifier: MIT
# Reads the stored layout (a Designer .ui file) and writes the table that the
# Win32 window creates itself from. Run as a build step:
#
#   cmake -DINPUT=Unit1.ui -DOUTPUT=Unit1Layout.h [-DSHOW=ON] -P UiLayout.cmake
#
# (SHOW=ON also prints the table, for the reader's own tests.)
#
# What it reads: the top-level widget's class (the window class), its name,
# windowTitle, font family, fontPixelSize and outerGeometry (the outer frame);
# each child widget's name, class, geometry (client coordinates) and text
# (text or plainText); the tab stops, which give the order of creation; and
# the clicked() connections, which bind a child to a handler by name. The
# layout's children must be flat (no nested widgets) and each of a class the
# window knows (QPlainTextEdit: a memo, QPushButton: a button). Anything else,
# or a property missing, fails the build with a message naming it.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED INPUT OR NOT DEFINED OUTPUT)
  message(FATAL_ERROR "usage: cmake -DINPUT=<file.ui> -DOUTPUT=<header> -P UiLayout.cmake")
endif()
file(READ "${INPUT}" Ui)
get_filename_component(InputName "${INPUT}" NAME)
set(Ws "[ \t\r\n]*")

function(ui_fail what)
  message(FATAL_ERROR "${INPUT}: ${what}")
endfunction()

# XML text to the body of a C++ wide string literal.
function(ui_literal text out)
  string(REPLACE "&lt;" "<" text "${text}")
  string(REPLACE "&gt;" ">" text "${text}")
  string(REPLACE "&quot;" "\"" text "${text}")
  string(REPLACE "&apos;" "'" text "${text}")
  string(REPLACE "&amp;" "&" text "${text}")
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\r\\n" text "${text}")
  set(${out} "L\"${text}\"" PARENT_SCOPE)
endfunction()

# The rectangle of property Name in Chunk, as "x, y, width, height".
function(ui_rect chunk name where out)
  set(Num "(-?[0-9]+)")
  if(NOT chunk MATCHES
     "<property name=\"${name}\"[^>]*>${Ws}<rect>${Ws}<x>${Num}</x>${Ws}<y>${Num}</y>${Ws}<width>${Num}</width>${Ws}<height>${Num}</height>")
    ui_fail("${where} has no ${name} rectangle")
  endif()
  set(${out} "${CMAKE_MATCH_1}, ${CMAKE_MATCH_2}, ${CMAKE_MATCH_3}, ${CMAKE_MATCH_4}" PARENT_SCOPE)
endfunction()

# The widgets in document order: the first is the window, the rest its
# children. Each chunk runs from its opening tag to the next widget tag.
string(REGEX MATCHALL "<widget class=\"[A-Za-z0-9_]+\" name=\"[A-Za-z0-9_]+\">" Heads "${Ui}")
list(LENGTH Heads HeadCount)
if(HeadCount LESS 1)
  ui_fail("no widget")
endif()
set(Names "")
set(Starts "")
foreach(Head IN LISTS Heads)
  string(FIND "${Ui}" "${Head}" At)
  list(APPEND Starts ${At})
endforeach()
string(LENGTH "${Ui}" UiLength)
list(APPEND Starts ${UiLength})

math(EXPR Last "${HeadCount} - 1")
foreach(I RANGE 0 ${Last})
  list(GET Heads ${I} Head)
  string(REGEX MATCH "class=\"([A-Za-z0-9_]+)\" name=\"([A-Za-z0-9_]+)\"" _ "${Head}")
  set(Class_${I} "${CMAKE_MATCH_1}")
  set(Name_${I} "${CMAKE_MATCH_2}")
  list(GET Starts ${I} From)
  math(EXPR Next "${I} + 1")
  list(GET Starts ${Next} To)
  math(EXPR Length "${To} - ${From}")
  string(SUBSTRING "${Ui}" ${From} ${Length} Chunk_${I})
  if(I GREATER 0)
    # A child's chunk closes before the next widget opens: no nesting.
    string(FIND "${Chunk_${I}}" "</widget>" Close)
    if(Close LESS 0)
      ui_fail("widget ${Name_${I}} holds other widgets; the layout must be flat")
    endif()
    string(SUBSTRING "${Chunk_${I}}" 0 ${Close} Chunk_${I})
    list(APPEND Names "${Name_${I}}")
  endif()
endforeach()

# The window.
string(REGEX MATCH "<class>([A-Za-z0-9_]+)</class>" _ "${Ui}")
set(FormClass "${CMAKE_MATCH_1}")
if(FormClass STREQUAL "")
  ui_fail("no <class>")
endif()
set(Form "${Chunk_0}")
ui_rect("${Form}" "outerGeometry" "${Name_0}" Outer)
if(NOT Form MATCHES "<property name=\"windowTitle\">${Ws}<string>([^<]*)</string>")
  ui_fail("${Name_0} has no windowTitle")
endif()
ui_literal("${CMAKE_MATCH_1}" Caption)
if(NOT Form MATCHES "<family>([^<]+)</family>")
  ui_fail("${Name_0} has no font family")
endif()
ui_literal("${CMAKE_MATCH_1}" FontFamily)
if(NOT Form MATCHES "<property name=\"fontPixelSize\"[^>]*>${Ws}<number>([0-9]+)</number>")
  ui_fail("${Name_0} has no fontPixelSize")
endif()
set(FontPixelSize "${CMAKE_MATCH_1}")

# The tab order: the tab stops first, then any other child in document order.
string(REGEX MATCHALL "<tabstop>[A-Za-z0-9_]+</tabstop>" Stops "${Ui}")
set(Order "")
foreach(Stop IN LISTS Stops)
  string(REGEX REPLACE "</?tabstop>" "" Stop "${Stop}")
  if(NOT Stop IN_LIST Names)
    ui_fail("tab stop ${Stop} names no child")
  endif()
  list(APPEND Order "${Stop}")
endforeach()
foreach(Name IN LISTS Names)
  if(NOT Name IN_LIST Order)
    list(APPEND Order "${Name}")
  endif()
endforeach()

set(Rows "")
foreach(Name IN LISTS Order)
  list(FIND Names "${Name}" Index)
  math(EXPR I "${Index} + 1")
  set(Chunk "${Chunk_${I}}")
  if(Class_${I} STREQUAL "QPlainTextEdit")
    set(Kind "TChildKind::Memo")
    set(TextProperty "plainText")
  elseif(Class_${I} STREQUAL "QPushButton")
    set(Kind "TChildKind::Button")
    set(TextProperty "text")
  else()
    ui_fail("child ${Name} is a ${Class_${I}}, which the Win32 window cannot build")
  endif()
  ui_rect("${Chunk}" "geometry" "${Name}" Rect)
  set(Text "")
  if(Chunk MATCHES "<property name=\"${TextProperty}\">${Ws}<string>([^<]*)</string>")
    set(Text "${CMAKE_MATCH_1}")
  endif()
  ui_literal("${Text}" Text)
  set(Handler "nullptr")
  if(Ui MATCHES
     "<connection>${Ws}<sender>${Name}</sender>${Ws}<signal>clicked\\(\\)</signal>${Ws}<receiver>${Name_0}</receiver>${Ws}<slot>([A-Za-z0-9_]+)\\(\\)</slot>")
    set(Handler "L\"${CMAKE_MATCH_1}\"")
  endif()
  string(APPEND Rows "    {L\"${Name}\", ${Kind}, {${Rect}}, ${Text}, ${Handler}},\n")
endforeach()

file(CONFIGURE OUTPUT "${OUTPUT}.tmp" @ONLY CONTENT [=[
// Generated at build time from @InputName@ by UiLayout.cmake.
// Do not edit: change the stored layout instead.
#pragma once

#include "Layout.h"

namespace layout {

inline constexpr TFormLayout Unit1 = {
    L"@FormClass@",
    L"@Name_0@",
    @Caption@,
    {@Outer@},
    @FontFamily@,
    @FontPixelSize@,
};

// In tab order, which is also the order of creation.
inline constexpr TChildLayout Unit1Children[] = {
@Rows@};

}  // namespace layout
]=])
# Only a changed table touches the header, so that an unchanged layout
# rebuilds nothing.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
if(SHOW)
  file(READ "${OUTPUT}" Table)
  message("${Table}")
endif()
