# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.16...3.25)
# Compares the shared object's ABI with the one recorded for this machine in
# abi/: the exported functions with their parameter and return types, every
# record they reach with its size and its members' types and offsets, whatever
# header declares a type (a uint32_t that becomes a uint64_t is a break), and
# the table of the headers' constants (abi_constants.cmake).
# - no change: passes;
# - additions only (a function, a constant): passes and prints each as
#   "ABI addition to SONAME: ...", for the record to be renewed with the
#   release that adds them (make abi-record);
# - anything removed or changed (a function, a type, a record's size, a
#   member's offset or type, a constant's value): fails, naming it, unless the
#   SONAME changed with it.
# Usage: cmake -DABIDIFF=... -DREADELF=... -DRECORD=... -DSUPPRESSIONS=...
#          -DLIBRARY=... -DCOMPILER=cc "-DCONSTANT_HEADERS=a.h;b.h"
#          "-DDEFINITIONS=X;Y" [-DINCLUDE_DIRS=dir] -DCONSTANTS_RECORD=... -DWORK=dir -P check_abi.cmake
include(${CMAKE_CURRENT_LIST_DIR}/abi_constants.cmake)

file(STRINGS ${RECORD} corpusLine REGEX "<abi-corpus " LIMIT_COUNT 1)
string(REGEX MATCH "soname='([^']*)'" unused "${corpusLine}")
set(recordedSoname "${CMAKE_MATCH_1}")
execute_process(COMMAND ${READELF} -d -W ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE readelfStatus)
if(NOT readelfStatus EQUAL 0)
  message(FATAL_ERROR "${READELF} -d ${LIBRARY} failed: ${readelfStatus}")
endif()
string(REGEX MATCH "\\(SONAME\\)[^\n]*\\[([^]]+)\\]" unused "${dynamic}")
set(soname "${CMAKE_MATCH_1}")

# Every type counts, not only those the library's own headers declare, so no
# --hd2: FreeType's records, reached through a pointer, are suppressed as
# FreeType's own ABI.
execute_process(COMMAND ${ABIDIFF} --no-show-locs --suppressions ${SUPPRESSIONS} ${RECORD} ${LIBRARY}
  OUTPUT_VARIABLE report ERROR_VARIABLE report RESULT_VARIABLE status)

# abidiff's status is a bit set: 1 error, 2 usage error, 4 change, 8 change
# known to be incompatible.  It counts a moved member or a changed record as
# a change only, so the summary decides: anything removed or changed breaks
# the ABI, additions alone do not.
if(NOT status MATCHES "^[0-9]+$")
  message(FATAL_ERROR "${ABIDIFF} did not run: ${status}")
endif()
math(EXPR failed "${status} & 3")
if(failed)
  message(FATAL_ERROR "${ABIDIFF} failed (${status}):\n${report}")
endif()
math(EXPR changed "${status} & 12")
math(EXPR incompatible "${status} & 8")
set(breaks "")
set(additions "")
if(changed)
  string(REGEX MATCHALL "changes summary: [^\n]*" summaries "${report}")
  string(REGEX MATCHALL "[1-9][0-9]* (Removed|Changed)" removedOrChanged "${summaries}")
  if(incompatible OR removedOrChanged)
    list(APPEND breaks "abidiff:\n${report}")
  endif()
  string(REGEX MATCHALL "\\[A\\] '[^\n]*'" added "${report}")
  foreach(line IN LISTS added)
    string(REGEX REPLACE "^\\[A\\] '(.*)'$" "\\1" line "${line}")
    list(APPEND additions "${line}")
  endforeach()
  if(NOT breaks AND NOT added)
    list(APPEND additions "${report}")
  endif()
endif()

# The constants, name by name.
kqReadConstants(constants "${COMPILER}" "${CONSTANT_HEADERS}" "${DEFINITIONS}" "${WORK}")
file(STRINGS ${CONSTANTS_RECORD} recordedConstants)
foreach(entry IN LISTS recordedConstants)
  string(REPLACE " " ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 value)
  set(recorded_${name} ${value})
  list(FIND constants "${name} ${value}" same)
  if(same GREATER -1)
    continue()
  endif()
  set(now ${constants})
  list(FILTER now INCLUDE REGEX "^${name} ")
  if(now)
    string(REPLACE "${name} " "" now "${now}")
    list(APPEND breaks "constant ${name} changed from ${value} to ${now}")
  else()
    list(APPEND breaks "constant ${name} (${value}) removed")
  endif()
endforeach()
foreach(entry IN LISTS constants)
  string(REPLACE " " ";" parts "${entry}")
  list(GET parts 0 name)
  if(NOT DEFINED recorded_${name})
    list(GET parts 1 value)
    list(APPEND additions "constant ${name} = ${value}")
  endif()
endforeach()

set(records "${RECORD} and ${CONSTANTS_RECORD}")
if(breaks)
  list(JOIN breaks "\n" breaks)
  if(soname STREQUAL recordedSoname)
    message(FATAL_ERROR "the ABI of ${soname} breaks the record in ${records} without a new SONAME:\n${breaks}")
  endif()
  message(STATUS "incompatible ABI change with a new SONAME (${recordedSoname} -> ${soname}); record the new ABI:\n${breaks}")
  return()
endif()
if(additions)
  foreach(addition IN LISTS additions)
    message(STATUS "ABI addition to ${soname}: ${addition}")
  endforeach()
  message(STATUS "compatible ABI change against ${records}; renew the records with the release (make abi-record)")
  return()
endif()
message(STATUS "ABI as recorded in ${records}")
