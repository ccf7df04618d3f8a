# SPDX-License-Identifier: MIT
# Debian packages (make package), one per install component, named by
# Debian's rules for libraries:
#   runtime   libkqfontrender1         the shared object
#   dev       libkqfontrender-dev      headers, linker name, CMake package, pkg-config file
#   host      libkqplatform-host1      the desktop stand-in for the platform library
#   host_dev  libkqplatform-host-dev   its header, linker name, CMake targets, pkg-config file
#   tools     kqrender                 the command-line renderer, whenever that
#                                      component has files
# With KQ_DEBIAN_PACKAGE each package also gets its copyright file, changelog
# and lintian overrides under share/, and libkqfontrender-dev the README, the
# documents of docs/ and the example.  The library packages are
# Multi-Arch: same (cmake/package/debian-control.cmake writes the field, which
# CPack has no setting for): their files in shared folders are the same on
# every architecture, so a cross-building machine installs the -dev packages
# of two architectures side by side.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kqfontrender)
set(CPACK_PACKAGE_VENDOR "The kqfontrender developers")
set(CPACK_PACKAGE_CONTACT "The kqfontrender developers <maintainers@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(KQ_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/cmake/package/debian)
# dpkg-shlibdeps finds the project's own libraries in the build tree (the
# renderer's dependency on them is stated below) and takes every other
# dependency from the system's packages.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
# A cross build's packages are of the target's architecture, not of the
# machine that builds them (CPack's default, dpkg --print-architecture):
# dpkg-architecture names it from the toolchain's multiarch triplet.
# dpkg-shlibdeps takes the libraries' package information from a dpkg
# database, and the machine's holds it for the build machine's architecture
# only.  With KQ_SHLIBDEPS_ADMINDIR, a database of the sysroot's packages
# (scripts/mipsel-sysroot.sh writes one, DIR/dpkg-db), the control script
# runs dpkg-shlibdeps on the packages' objects against it and the sysroot's
# libraries; without one a cross build names the libraries' packages itself,
# without versions.
set(KQ_SHLIBDEPS_ADMINDIR "" CACHE PATH
  "Cross builds: a dpkg database of the sysroot's packages for dpkg-shlibdeps (scripts/mipsel-sysroot.sh: DIR/dpkg-db)")
set(KQ_LIBC_DEPENDS "")
set(KQ_SHAPING_DEPENDS "")
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE)
  execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  if(KQ_SHLIBDEPS_ADMINDIR)
    set(CPACK_KQ_SHLIBDEPS_ADMINDIR ${KQ_SHLIBDEPS_ADMINDIR})
    set(CPACK_KQ_SHLIBDEPS_ARCHITECTURE ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
    # The sysroot's library folders, where the objects' needed libraries lie.
    set(CPACK_KQ_SHLIBDEPS_DIRS "")
    foreach(dir usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} lib/${CMAKE_LIBRARY_ARCHITECTURE} usr/lib lib)
      list(APPEND CPACK_KQ_SHLIBDEPS_DIRS ${KQ_MIPSEL_SYSROOT}/${dir})
    endforeach()
  else()
    set(KQ_LIBC_DEPENDS libc6)
    if(KQ_WITH_SHAPING)
      set(KQ_SHAPING_DEPENDS libharfbuzz0b libfribidi0)
    endif()
  endif()
endif()
set(CPACK_KQ_MULTIARCH_SAME libkqfontrender1 libkqfontrender-dev libkqplatform-host1 libkqplatform-host-dev)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package/debian-control.cmake)

get_cmake_property(kqInstalledComponents COMPONENTS)
set(CPACK_COMPONENTS_ALL runtime dev host host_dev)
if("tools" IN_LIST kqInstalledComponents)
  list(APPEND CPACK_COMPONENTS_ALL tools)
endif()

# FreeType with the fix for CVE-2025-27363.  dpkg-shlibdeps names
# libfreetype6 too, with the version of the symbols used; the control script
# keeps the higher of the two.
set(KQ_FREETYPE_RUNTIME "libfreetype6 (>= 2.12.1+dfsg-5+deb12u4)")
set(KQ_SAME_VERSION "(= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libkqfontrender1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS ${KQ_FREETYPE_RUNTIME} ${KQ_SHAPING_DEPENDS} ${KQ_LIBC_DEPENDS})
list(JOIN CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS ", " CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${KQ_DEBIAN_DIR}/libkqfontrender1/shlibs ${KQ_DEBIAN_DIR}/libkqfontrender1/symbols ${KQ_DEBIAN_DIR}/triggers)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "renders single lines of text into caller-owned pixel buffers
kqfontrender lays out a line of UTF-8 or single-byte text with FreeType
(kerning, a stroked outline, a shadow) and draws it into 32-bit ARGB or
one-byte 2:2:2:2 ARGB surfaces that the caller owns.  It starts no thread,
opens no file and keeps no global state; the host process provides its
memory and log functions.
.
This package contains the shared library, built with shaping: lines
shaped with HarfBuzz and ordered with FriBidi.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkqfontrender-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libkqfontrender1 ${KQ_SAME_VERSION}, libfreetype-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION "renders single lines of text into pixel buffers - development files
kqfontrender lays out a line of UTF-8 or single-byte text with FreeType
(kerning, a stroked outline, a shadow) and draws it into 32-bit ARGB or
one-byte 2:2:2:2 ARGB surfaces that the caller owns.
.
This package contains the C header with the build's features
(kqfontrender_config.h), the declarations of the platform functions a host
provides, the CMake package and the pkg-config file.")

set(CPACK_DEBIAN_HOST_PACKAGE_NAME libkqplatform-host1)
set(CPACK_DEBIAN_HOST_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_HOST_PACKAGE_DEPENDS "${KQ_LIBC_DEPENDS}")
set(CPACK_DEBIAN_HOST_PACKAGE_CONTROL_EXTRA
  ${KQ_DEBIAN_DIR}/libkqplatform-host1/shlibs ${KQ_DEBIAN_DIR}/triggers)
set(CPACK_DEBIAN_HOST_DESCRIPTION "desktop stand-in for the platform functions of kqfontrender
kqfontrender takes its memory, memory copy and fill, string comparison and
debug log from functions that the host process provides.  This library
provides them on the desktop, on the C library's malloc and stderr, for
prototypes and tools that do not bring their own.")

set(CPACK_DEBIAN_HOST_DEV_PACKAGE_NAME libkqplatform-host-dev)
set(CPACK_DEBIAN_HOST_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_HOST_DEV_PACKAGE_DEPENDS
  "libkqplatform-host1 ${KQ_SAME_VERSION}, libkqfontrender-dev ${KQ_SAME_VERSION}")
set(CPACK_DEBIAN_HOST_DEV_DESCRIPTION "desktop stand-in for the platform functions of kqfontrender - development files
kqfontrender takes its memory, memory copy and fill, string comparison and
debug log from functions that the host process provides; libkqplatform-host1
provides them on the desktop.
.
This package contains its header, CMake targets and pkg-config file.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kqrender)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS
  "libkqfontrender1 ${KQ_SAME_VERSION}, libkqplatform-host1 ${KQ_SAME_VERSION}")
if(NOT KQ_INSTALL_BUNDLED_FONT)
  string(APPEND CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS ", fonts-dejavu-core")
endif()
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "renders a line of text into a PNG picture with kqfontrender
kqrender lays out and draws one line of text through the kqfontrender
library, with its fill, outline and shadow, in either of its pixel formats,
and writes the surface as a PNG file.")

# The documents every Debian package carries: the copyright file (the
# renderer's also names its font's licence), the changelog and the override
# of the maintainer address.
if(KQ_DEBIAN_PACKAGE)
  set(kqDocDir ${CMAKE_CURRENT_BINARY_DIR}/debian)
  file(MAKE_DIRECTORY ${kqDocDir})
  execute_process(COMMAND gzip -9nc ${KQ_DEBIAN_DIR}/changelog
    OUTPUT_FILE ${kqDocDir}/changelog.gz RESULT_VARIABLE gzipResult)
  if(NOT gzipResult EQUAL 0)
    message(FATAL_ERROR "gzip failed on the Debian changelog: ${gzipResult}")
  endif()
  set(fontStanza "")
  if(KQ_INSTALL_BUNDLED_FONT)
    file(READ ${PROJECT_SOURCE_DIR}/fonts/dejavu/LICENSE fontLicence)
    string(REGEX MATCH "\nFiles: \\*\n.*\n\nFiles:" fontStanza "${fontLicence}")
    string(REGEX REPLACE "^\nFiles: \\*\n(.*)\n\nFiles:$" "\nFiles: fonts/dejavu/*\n\\1\n" fontStanza "${fontStanza}")
  endif()
  file(READ ${KQ_DEBIAN_DIR}/copyright copyright)
  file(WRITE ${kqDocDir}/copyright-kqrender "${copyright}${fontStanza}")

  foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER ${component} upper)
    set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    set(copyrightFile ${KQ_DEBIAN_DIR}/copyright)
    if(component STREQUAL "tools")
      set(copyrightFile ${kqDocDir}/copyright-kqrender)
    endif()
    install(FILES ${copyrightFile} RENAME copyright
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
    install(FILES ${kqDocDir}/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
    install(FILES ${KQ_DEBIAN_DIR}/lintian-overrides RENAME ${package}
      DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${component} EXCLUDE_FROM_ALL)
  endforeach()
  # The documents of the -dev package, laid out as in the source tree so that
  # the README's links to docs/ and its pictures hold.
  set(kqDevDoc ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_DEV_PACKAGE_NAME})
  install(FILES README.md DESTINATION ${kqDevDoc} COMPONENT dev EXCLUDE_FROM_ALL)
  file(GLOB kqDocFiles ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.png)
  install(FILES ${kqDocFiles} DESTINATION ${kqDevDoc}/docs COMPONENT dev EXCLUDE_FROM_ALL)
  install(FILES examples/hello.c examples/CMakeLists.txt DESTINATION ${kqDevDoc}/examples COMPONENT dev EXCLUDE_FROM_ALL)
endif()

include(CPack)
