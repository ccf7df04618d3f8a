# SPDX-License-Identifier: MIT
# HarfBuzz and FriBidi for KQ_WITH_SHAPING, as imported targets kq::harfbuzz
# and kq::fribidi.  Found by header and library name, so that a cross build
# finds them in its sysroot (CMAKE_FIND_ROOT_PATH) as it finds FreeType,
# without a pkg-config of the target.
find_path(KQ_HARFBUZZ_INCLUDE_DIR hb-ft.h PATH_SUFFIXES harfbuzz)
find_library(KQ_HARFBUZZ_LIBRARY harfbuzz)
find_path(KQ_FRIBIDI_INCLUDE_DIR fribidi.h PATH_SUFFIXES fribidi)
find_library(KQ_FRIBIDI_LIBRARY fribidi)
foreach(required KQ_HARFBUZZ_INCLUDE_DIR KQ_HARFBUZZ_LIBRARY KQ_FRIBIDI_INCLUDE_DIR KQ_FRIBIDI_LIBRARY)
  if(NOT ${required})
    message(FATAL_ERROR "KQ_WITH_SHAPING needs HarfBuzz and FriBidi (Debian: libharfbuzz-dev libfribidi-dev): "
      "${required} not found")
  endif()
endforeach()
message(STATUS "shaping with ${KQ_HARFBUZZ_LIBRARY} and ${KQ_FRIBIDI_LIBRARY}")

add_library(kq::harfbuzz UNKNOWN IMPORTED)
set_target_properties(kq::harfbuzz PROPERTIES
  IMPORTED_LOCATION ${KQ_HARFBUZZ_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${KQ_HARFBUZZ_INCLUDE_DIR}
  INTERFACE_LINK_LIBRARIES Freetype::Freetype)
add_library(kq::fribidi UNKNOWN IMPORTED)
set_target_properties(kq::fribidi PROPERTIES
  IMPORTED_LOCATION ${KQ_FRIBIDI_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${KQ_FRIBIDI_INCLUDE_DIR})
