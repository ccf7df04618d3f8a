# SPDX-License-Identifier: MIT
# Cross build for 32-bit little-endian MIPS Linux with Debian's mipsel-linux-gnu
# toolchain.  KQ_MIPSEL_SYSROOT names a folder holding the target's FreeType
# (headers and libraries under usr/include and usr/lib/mipsel-linux-gnu); a
# firmware build points it at its own sysroot.  Programs built here run under
# qemu-user when qemu-mipsel is installed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)

set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)

set(KQ_MIPSEL_SYSROOT "" CACHE PATH "Folder with the target's FreeType")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KQ_MIPSEL_SYSROOT)
set(KQ_TOOLCHAIN_ROOT /usr/mipsel-linux-gnu)

set(CMAKE_FIND_ROOT_PATH ${KQ_MIPSEL_SYSROOT} ${KQ_TOOLCHAIN_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_ARCHITECTURE mipsel-linux-gnu)

if(KQ_MIPSEL_SYSROOT)
  set(kqTargetLibDirs ${KQ_MIPSEL_SYSROOT}/usr/lib/mipsel-linux-gnu ${KQ_MIPSEL_SYSROOT}/lib/mipsel-linux-gnu)
  foreach(dir IN LISTS kqTargetLibDirs)
    string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,-rpath-link,${dir}")
    string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " -Wl,-rpath-link,${dir}")
  endforeach()
  list(JOIN kqTargetLibDirs ":" kqTargetLibraryPath)
  find_program(KQ_QEMU_MIPSEL qemu-mipsel)
  if(KQ_QEMU_MIPSEL)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        env LD_LIBRARY_PATH=${kqTargetLibraryPath} ${KQ_QEMU_MIPSEL} -L ${KQ_TOOLCHAIN_ROOT})
  endif()
endif()
