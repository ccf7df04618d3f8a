# SPDX-License-Identifier: MIT
# Cross build for 32-bit little-endian MIPS Linux.  Nothing here needs
# editing for another toolchain; each setting is a cache variable, or an
# environment variable of the same name when the cache has none:
#   KQ_TOOLCHAIN_PREFIX  the tools' common prefix, with their folder when they
#                        are not on PATH (default: Debian's mipsel-linux-gnu-;
#                        a Buildroot toolchain:
#                        .../output/host/bin/mipsel-buildroot-linux-gnu-).
#                        CMAKE_C_COMPILER and CMAKE_CXX_COMPILER, when given,
#                        win over it; CMake finds ar, strip, readelf and the
#                        rest beside the compiler.
#   KQ_MIPSEL_SYSROOT    the firmware's sysroot: FreeType's headers and
#                        libraries and what they link, under usr/include and
#                        usr/lib (or Debian's usr/lib/mipsel-linux-gnu).  Find
#                        calls look there first, links resolve the libraries'
#                        own dependencies there (-rpath-link), and programs
#                        built here run under qemu-mipsel -L with it when it
#                        holds the target's C library.  Without a firmware
#                        tree, scripts/mipsel-sysroot.sh DIR unpacks one from
#                        Debian's mipsel packages.
# A toolchain without a built-in sysroot also takes -DCMAKE_SYSROOT.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)

foreach(setting KQ_TOOLCHAIN_PREFIX KQ_MIPSEL_SYSROOT)
  if(NOT DEFINED ${setting} AND DEFINED ENV{${setting}})
    set(${setting} "$ENV{${setting}}")
  endif()
endforeach()
set(KQ_TOOLCHAIN_PREFIX "${KQ_TOOLCHAIN_PREFIX}" CACHE STRING "Prefix of the cross tools (mipsel-linux-gnu- when empty)")
set(KQ_MIPSEL_SYSROOT "${KQ_MIPSEL_SYSROOT}" CACHE PATH "The firmware's sysroot, with the target's FreeType")
# try_compile projects read this file again and get these values from here.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KQ_TOOLCHAIN_PREFIX KQ_MIPSEL_SYSROOT)

set(kqPrefix "${KQ_TOOLCHAIN_PREFIX}")
if(NOT kqPrefix)
  set(kqPrefix mipsel-linux-gnu-)
endif()
if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER ${kqPrefix}gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER ${kqPrefix}g++)
endif()

set(CMAKE_FIND_ROOT_PATH ${KQ_MIPSEL_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_ARCHITECTURE mipsel-linux-gnu)

if(KQ_MIPSEL_SYSROOT)
  # Set, not appended: CMake reads this file more than once.
  set(kqTargetLibDirs)
  set(kqRpathLinks)
  foreach(dir usr/lib/mipsel-linux-gnu lib/mipsel-linux-gnu usr/lib lib)
    list(APPEND kqTargetLibDirs ${KQ_MIPSEL_SYSROOT}/${dir})
    string(APPEND kqRpathLinks " -Wl,-rpath-link,${KQ_MIPSEL_SYSROOT}/${dir}")
  endforeach()
  set(CMAKE_EXE_LINKER_FLAGS_INIT "${kqRpathLinks}")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "${kqRpathLinks}")
  find_program(KQ_QEMU_MIPSEL qemu-mipsel)
  if(KQ_QEMU_MIPSEL AND EXISTS ${KQ_MIPSEL_SYSROOT}/lib/ld.so.1)
    # The sysroot's loader with the sysroot's C library, ahead of every other
    # (a loader and a libc.so.6 of two different builds crash at the first
    # thread a program starts), then the compiler's own C++ runtime for the
    # test programs (the library itself does not link it).
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so.6
      OUTPUT_VARIABLE kqRuntime OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    get_filename_component(kqRuntimeDir "${kqRuntime}" DIRECTORY)
    list(JOIN kqTargetLibDirs ":" kqTargetLibraryPath)
    set(CMAKE_CROSSCOMPILING_EMULATOR
      env LD_LIBRARY_PATH=${kqTargetLibraryPath}:${kqRuntimeDir} ${KQ_QEMU_MIPSEL} -L ${KQ_MIPSEL_SYSROOT})
  endif()
endif()
