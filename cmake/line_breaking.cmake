# SPDX-License-Identifier: MIT
# ICU's common library for KQ_WITH_LINE_BREAKING, as the imported target
# kq::icuuc: the line and character break iterators and the character
# properties, with their data in libicudata, which libicuuc links.  Found by
# header and library name, so that a cross build finds it in its sysroot
# (CMAKE_FIND_ROOT_PATH) as it finds FreeType, without a pkg-config of the
# target.
find_path(KQ_ICU_INCLUDE_DIR unicode/ubrk.h)
find_library(KQ_ICU_UC_LIBRARY icuuc)
# The data library that libicuuc links, and the tools that cut the data a
# firmware needs out of it (Debian's icu-devtools), for the tests.
find_library(KQ_ICU_DATA_LIBRARY icudata)
find_program(KQ_ICUPKG icupkg PATHS /usr/sbin)
find_program(KQ_GENCCODE genccode PATHS /usr/sbin)
foreach(required KQ_ICU_INCLUDE_DIR KQ_ICU_UC_LIBRARY)
  if(NOT ${required})
    message(FATAL_ERROR "KQ_WITH_LINE_BREAKING needs ICU (Debian: libicu-dev): ${required} not found")
  endif()
endforeach()

# ICU renames its functions by version (ubrk_open is ubrk_open_72): the tests
# wrap them by their linked names.
file(STRINGS ${KQ_ICU_INCLUDE_DIR}/unicode/uvernum.h kqIcuSuffix REGEX "^#define U_ICU_VERSION_SUFFIX ")
string(REGEX REPLACE "^#define U_ICU_VERSION_SUFFIX +" "" KQ_ICU_SYMBOL_SUFFIX "${kqIcuSuffix}")
message(STATUS "line breaking with ${KQ_ICU_UC_LIBRARY} (functions ending ${KQ_ICU_SYMBOL_SUFFIX})")

add_library(kq::icuuc UNKNOWN IMPORTED)
set_target_properties(kq::icuuc PROPERTIES
  IMPORTED_LOCATION ${KQ_ICU_UC_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${KQ_ICU_INCLUDE_DIR})
