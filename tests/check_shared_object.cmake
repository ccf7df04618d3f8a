# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.16...3.25)
# Checks the shared object's dynamic symbols and needed libraries:
# - the defined (exported) functions are exactly those the public header declares;
# - the six platform functions are undefined (bound by the host at load time);
# - only FreeType and the C library are needed (with SHAPING on, HarfBuzz and
#   FriBidi too, with LINE_BREAKING on, ICU's libicuuc, and then they must
#   be): no platform and no C++ runtime of the library's own;
# - it is linked with full RELRO: a GNU_RELRO segment and immediate binding;
# - no 64-bit division routine is linked in and, on MIPS, no floating-point
#   instruction, and at -O2 .text within 42 KiB (8 KiB more with shaping, 5 KiB
#   more with line breaking; the last block).

# Runs readelf with the given options on the library into outputVariable.
function(readElf outputVariable)
  execute_process(COMMAND ${READELF} ${ARGN} -W ${LIBRARY} OUTPUT_VARIABLE output RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${READELF} ${ARGN} ${LIBRARY} failed: ${result}")
  endif()
  set(${outputVariable} "${output}" PARENT_SCOPE)
endfunction()

readElf(symbols --dyn-syms)
readElf(dynamic -d)
readElf(segments -l)

file(READ ${HEADER} header)
string(REGEX MATCHALL "KQFONTRENDER_API [A-Za-z_0-9]+ KQFontRender[A-Za-z]+" declared "${header}")
list(TRANSFORM declared REPLACE "KQFONTRENDER_API [A-Za-z_0-9]+ " "")
list(SORT declared)

set(exported "")
set(undefined "")
string(REPLACE "\n" ";" lines "${symbols}")
foreach(line IN LISTS lines)
  # Num: Value Size Type Bind Vis Ndx Name
  if(line MATCHES "^ *[0-9]+: +[0-9a-f]+ +[0-9]+ +([A-Z]+) +([A-Z]+) +[A-Z]+ +([A-Z0-9]+) +([^ @]+)")
    set(type ${CMAKE_MATCH_1})
    set(bind ${CMAKE_MATCH_2})
    set(ndx ${CMAKE_MATCH_3})
    set(name ${CMAKE_MATCH_4})
    if(ndx STREQUAL "UND")
      list(APPEND undefined ${name})
    elseif(bind MATCHES "GLOBAL|WEAK" AND NOT type STREQUAL "NOTYPE" AND NOT type STREQUAL "SECTION")
      list(APPEND exported ${name})
    endif()
  endif()
endforeach()
list(SORT exported)

if(NOT exported STREQUAL declared)
  message(FATAL_ERROR "exported symbols differ from the public header\n  exported: ${exported}\n  declared: ${declared}")
endif()

foreach(platformFunction KQMalloc KQFree KQMemset KQMemcpy KQCompareAscii KQDBGLOG_implementation)
  if(NOT platformFunction IN_LIST undefined)
    message(FATAL_ERROR "${platformFunction} is not an undefined symbol of the shared object")
  endif()
endforeach()

string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[([^]]+)\\]" neededLines "${dynamic}")
set(needed "")
foreach(entry IN LISTS neededLines)
  string(REGEX REPLACE ".*\\[([^]]+)\\]" "\\1" lib "${entry}")
  list(APPEND needed ${lib})
endforeach()
set(requiredLibraries libfreetype.so.6)
if(SHAPING)
  list(APPEND requiredLibraries libharfbuzz.so.0 libfribidi.so.0)
endif()
# ICU's SONAME carries its major version.
if(LINE_BREAKING)
  foreach(lib IN LISTS needed)
    if(lib MATCHES "^libicuuc\\.so\\.[0-9]+$")
      list(APPEND requiredLibraries ${lib})
    endif()
  endforeach()
  if(NOT needed MATCHES "libicuuc\\.so")
    message(FATAL_ERROR "libicuuc is not needed (needed: ${needed})")
  endif()
endif()
foreach(lib IN LISTS needed)
  if(NOT lib MATCHES "^(libc\\.so\\.6|libasan\\.so\\.[0-9]+|libubsan\\.so\\.[0-9]+)$" AND
     NOT lib IN_LIST requiredLibraries)
    message(FATAL_ERROR "unexpected needed library ${lib} (needed: ${needed})")
  endif()
endforeach()
foreach(lib IN LISTS requiredLibraries)
  if(NOT lib IN_LIST needed)
    message(FATAL_ERROR "${lib} is not needed (needed: ${needed})")
  endif()
endforeach()

string(REGEX MATCH "\\(SONAME\\)[^\n]*\\[([^]]+)\\]" soname "${dynamic}")
if(NOT CMAKE_MATCH_1 STREQUAL "libkqfontrender.so.1")
  message(FATAL_ERROR "SONAME is '${CMAKE_MATCH_1}', expected libkqfontrender.so.1")
endif()

# Full RELRO: the loader makes the relocated data read-only (GNU_RELRO) after
# binding every symbol at load time (BIND_NOW, or NOW among the flags).
if(NOT segments MATCHES "\n +GNU_RELRO ")
  message(FATAL_ERROR "no GNU_RELRO segment: the library is not linked with -z relro")
endif()
if(NOT dynamic MATCHES "\\(BIND_NOW\\)|\\(FLAGS\\)[^\n]*BIND_NOW|\\(FLAGS_1\\)[^\n]*NOW")
  message(FATAL_ERROR "no BIND_NOW: the library is not linked with -z now")
endif()

message(STATUS "exported: ${exported}; needed: ${needed}; full RELRO")

# The code of the shared object on a 32-bit processor:
# - no 64-bit division routine of the compiler's run-time library is linked in;
# - on MIPS, no floating-point instruction (the target may have no FPU);
# - on MIPS at -O2 without sanitizers, .text stays within 42 KiB (the core
#   functions took 15.4 KiB, the additions beside them 3.9 KiB more, the
#   glyph cache 6.7 KiB more, 1.2.0's slot font indexes and build features
#   0.3 KiB, drawing onto draw targets 9.1 KiB more: a Store loop for each
#   pixel size and alpha rule (the core formats' shadow and fill each
#   their own), an Over loop for each format, one loop through a pixel
#   function for the rare alignments, about 5 KiB of it for the formats
#   beside the core's and their calls, the
#   argument checks of line breaking, made without the option too, 0.7 KiB,
#   and face sizing and glyphs through the glyph cache's interface in every
#   build (its cache-off answers kept apart so that they cost no more than
#   FreeType's calls), a failed stroke handled and the placement loop's 26.6
#   pen, 1.4 KiB).  Other
#   optimisation levels trade size for speed differently and are not held to it.
readElf(allSymbols --syms)
readElf(headers -h -S)
string(REGEX MATCHALL " (__u?divdi3|__u?moddi3|__u?divmoddi4)\n" divisions "${allSymbols}")
if(divisions)
  list(TRANSFORM divisions STRIP)
  message(FATAL_ERROR "64-bit division routines in the shared object: ${divisions}")
endif()

if(headers MATCHES "Machine: +MIPS")
  execute_process(COMMAND ${OBJDUMP} -d ${LIBRARY} OUTPUT_VARIABLE disassembly RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -d ${LIBRARY} failed: ${result}")
  endif()
  # Floating-point registers ($f0 to $f31, $fcc0 to $fcc7) are operands of
  # every FPU instruction but the branches on its condition and the moves to
  # and from its control registers.
  string(REGEX MATCHALL "[0-9a-f]+:\t[0-9a-f]+ +\t(bc1[ft]l?|c[ft]c1|[a-z0-9.]+\t[^\n<]*\\$f)[^\n]*" fpu
    "${disassembly}")
  if(fpu)
    list(GET fpu 0 first)
    list(LENGTH fpu count)
    message(FATAL_ERROR "${count} floating-point instructions in the shared object, the first: ${first}")
  endif()

  string(REGEX MATCH "\n +\\[ *[0-9]+\\] \\.text +PROGBITS +[0-9a-f]+ [0-9a-f]+ ([0-9a-f]+) " textHeader
    "${headers}")
  math(EXPR textSize "0x${CMAKE_MATCH_1}")
  separate_arguments(flags UNIX_COMMAND "${COMPILE_FLAGS}")
  set(optimisation "")
  foreach(flag IN LISTS flags)
    if(flag MATCHES "^-O")
      set(optimisation ${flag})
    endif()
  endforeach()
  # The shaping module and the shaped layout take about 8 KiB more, the line
  # breaking module about 4.6 KiB more than its stand-in.  The bound of a
  # glyph's size took 0.4 KiB.
  set(textLimitKiB 42)
  if(SHAPING)
    math(EXPR textLimitKiB "${textLimitKiB} + 8")
  endif()
  if(LINE_BREAKING)
    math(EXPR textLimitKiB "${textLimitKiB} + 5")
  endif()
  math(EXPR textLimit "${textLimitKiB} * 1024")
  if(optimisation STREQUAL "-O2" AND NOT SANITIZE)
    if(textSize GREATER textLimit)
      message(FATAL_ERROR ".text is ${textSize} bytes at -O2, more than ${textLimitKiB} KiB")
    endif()
    message(STATUS ".text: ${textSize} bytes at -O2")
  endif()
endif()
