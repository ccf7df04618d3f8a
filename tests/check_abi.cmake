# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.16...3.25)
# Compares the shared object's ABI with the one recorded for this machine in
# abi/: the exported functions and every record of the public headers they
# reach, with their sizes and member offsets.
# - no change: passes;
# - additions only (a function added): passes and shows them, for the record
#   to be renewed with the release that adds them;
# - anything removed or changed (a function, a record's size or a member's
#   offset or type): fails, unless the SONAME changed with it.
# Usage: cmake -DABIDIFF=... -DREADELF=... -DRECORD=... -DSUPPRESSIONS=...
#          -DHEADERS="dir;dir" -DLIBRARY=... -P check_abi.cmake
set(headerOptions "")
foreach(dir IN LISTS HEADERS)
  list(APPEND headerOptions --hd2 ${dir})
endforeach()
execute_process(COMMAND ${ABIDIFF} --no-show-locs --suppressions ${SUPPRESSIONS} ${headerOptions} ${RECORD} ${LIBRARY}
  OUTPUT_VARIABLE report ERROR_VARIABLE report RESULT_VARIABLE status)

# abidiff's status is a bit set: 1 error, 2 usage error, 4 change, 8 change
# known to be incompatible.  It counts a moved member or a changed record as
# a change only, so the summary decides: anything removed or changed breaks
# the ABI, additions alone do not.
if(NOT status MATCHES "^[0-9]+$")
  message(FATAL_ERROR "${ABIDIFF} did not run: ${status}")
endif()
math(EXPR failed "${status} & 3")
math(EXPR changed "${status} & 12")
if(failed)
  message(FATAL_ERROR "${ABIDIFF} failed (${status}):\n${report}")
endif()
if(NOT changed)
  message(STATUS "ABI as recorded in ${RECORD}")
  return()
endif()
math(EXPR incompatible "${status} & 8")
string(REGEX MATCHALL "changes summary: [^\n]*" summaries "${report}")
string(REGEX MATCHALL "[1-9][0-9]* (Removed|Changed)" breaks "${summaries}")
if(NOT incompatible AND NOT breaks)
  message(STATUS "compatible ABI change against ${RECORD}; renew the record with the release:\n${report}")
  return()
endif()

file(STRINGS ${RECORD} corpusLine REGEX "<abi-corpus " LIMIT_COUNT 1)
string(REGEX MATCH "soname='([^']*)'" unused "${corpusLine}")
set(recordedSoname "${CMAKE_MATCH_1}")
execute_process(COMMAND ${READELF} -d -W ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE readelfStatus)
if(NOT readelfStatus EQUAL 0)
  message(FATAL_ERROR "${READELF} -d ${LIBRARY} failed: ${readelfStatus}")
endif()
string(REGEX MATCH "\\(SONAME\\)[^\n]*\\[([^]]+)\\]" unused "${dynamic}")
set(soname "${CMAKE_MATCH_1}")
if(soname STREQUAL recordedSoname)
  message(FATAL_ERROR "the ABI of ${soname} breaks the record in ${RECORD} without a new SONAME:\n${report}")
endif()
message(STATUS "incompatible ABI change with a new SONAME (${recordedSoname} -> ${soname}); record the new ABI:\n${report}")
