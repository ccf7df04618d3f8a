# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.16...3.25)
# The constants of the public headers, as a table of "NAME VALUE" lines: every
# enumerator and every object-like macro with a numeric value.  abidiff does
# not see them (the headers' enums are anonymous and reach no function's
# type), yet a host compiles their values in, so they are part of the ABI.
# The compiler that builds the library gives the values: a generated C file
# hands each one to an asm statement, and the compiler's assembly output
# (-S: nothing is linked or run, so a cross compiler works too) holds them.
#
# Included by check_abi.cmake for kqReadConstants; run as a script it writes
# the table to RECORD (make abi-record):
#   cmake -DCOMPILER=cc "-DHEADERS=a.h;b.h" "-DDEFINITIONS=X;Y" -DWORK=dir
#         [-DINCLUDE_DIRS=dir] -DRECORD=file -P abi_constants.cmake

# The names of the constants that the headers declare when compiled with
# flags, into outputVariable: the preprocessor's output (with the macros, -dD)
# of the lines that come from those headers, so that what an #if leaves out
# is left out here too.
function(kqConstantNames outputVariable compiler flags headers work)
  set(source "")
  foreach(header IN LISTS headers)
    string(APPEND source "#include \"${header}\"\n")
  endforeach()
  file(WRITE ${work}/abi_headers.c "${source}")
  execute_process(COMMAND ${compiler} ${flags} -E -dD ${work}/abi_headers.c
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${compiler} could not read ${headers}:\n${errors}")
  endif()
  string(REPLACE ";" "," output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(text "")
  set(inside FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^# [0-9]+ \"([^\"]*)\"")
      set(inside FALSE)
      if(CMAKE_MATCH_1 IN_LIST headers)
        set(inside TRUE)
      endif()
    elseif(inside)
      string(APPEND text "${line}\n")
    endif()
  endforeach()

  set(names "")
  string(REGEX MATCHALL "enum[ \t\r\n]*[A-Za-z_0-9]*[ \t\r\n]*{[^}]*}" bodies "${text}")
  foreach(body IN LISTS bodies)
    string(REGEX REPLACE "^[^{]*{([^}]*)}$" "\\1" body "${body}")
    string(REPLACE "," ";" members "${body}")
    foreach(member IN LISTS members)
      if(member MATCHES "^[ \t\r\n]*([A-Za-z_][A-Za-z_0-9]*)")
        list(APPEND names ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endforeach()
  string(REGEX MATCHALL "#define[ \t]+[A-Za-z_][A-Za-z_0-9]*[ \t]+[-+(]*[0-9][^\n]*" defines "${text}")
  foreach(define IN LISTS defines)
    string(REGEX MATCH "define[ \t]+([A-Za-z_][A-Za-z_0-9]*)" unused "${define}")
    list(APPEND names ${CMAKE_MATCH_1})
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  set(${outputVariable} ${names} PARENT_SCOPE)
endfunction()

# The table of every constant of the headers, as compiled by compiler with the
# definitions (without -D), into outputVariable; work is a folder for the
# generated files.
function(kqReadConstants outputVariable compiler headers definitions work)
  file(MAKE_DIRECTORY ${work})
  set(flags "")
  foreach(definition IN LISTS definitions)
    list(APPEND flags -D${definition})
  endforeach()
  foreach(header IN LISTS headers)
    get_filename_component(dir ${header} DIRECTORY)
    list(APPEND flags -I${dir})
  endforeach()
  # Folders of the headers they include that lie elsewhere (a generated one
  # in the build tree), from the caller's INCLUDE_DIRS.
  foreach(dir IN LISTS INCLUDE_DIRS)
    list(APPEND flags -I${dir})
  endforeach()
  kqConstantNames(names ${compiler} "${flags}" "${headers}" ${work})
  set(source "")
  foreach(header IN LISTS headers)
    string(APPEND source "#include \"${header}\"\n")
  endforeach()
  string(APPEND source "void kqAbiConstants(void);\nvoid kqAbiConstants(void)\n{\n")
  foreach(name IN LISTS names)
    # In two 32-bit halves: an asm operand holds no wider immediate on every machine.
    string(APPEND source "    __asm__ volatile(\"\\n#kq-abi-constant ${name} %c0 %c1\" : : \"i\"((int)((long long)(${name}) >> 32)), \"i\"((int)((long long)(${name}) & 0xFFFFFFFF)));\n")
  endforeach()
  string(APPEND source "}\n")
  file(WRITE ${work}/abi_constants.c "${source}")
  execute_process(COMMAND ${compiler} ${flags} -S -o ${work}/abi_constants.s ${work}/abi_constants.c
    RESULT_VARIABLE status ERROR_VARIABLE errors OUTPUT_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${compiler} could not compile the constants of ${headers}:\n${errors}")
  endif()
  file(STRINGS ${work}/abi_constants.s lines REGEX "#kq-abi-constant ")
  set(table "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "#kq-abi-constant ([A-Za-z_0-9]+) ([-0-9]+) ([-0-9]+)" unused "${line}")
    math(EXPR value "(${CMAKE_MATCH_2} << 32) + (${CMAKE_MATCH_3} & 0xFFFFFFFF)")
    list(APPEND table "${CMAKE_MATCH_1} ${value}")
  endforeach()
  set(${outputVariable} "${table}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  kqReadConstants(table "${COMPILER}" "${HEADERS}" "${DEFINITIONS}" "${WORK}")
  list(JOIN table "\n" text)
  file(WRITE ${RECORD} "${text}\n")
  list(LENGTH table count)
  message(STATUS "${count} constants recorded in ${RECORD}")
endif()
