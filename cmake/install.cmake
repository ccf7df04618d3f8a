# SPDX-License-Identifier: MIT
# Installation, in components:
#   runtime   the shared object and its licence, what a target's root file
#             system needs;
#   dev       the headers (kqfontrender.h with the generated
#             kqfontrender_config.h, and kqplatform.h, in include/kqfontrender/, which the CMake
#             targets and the pkg-config files name), the linker name, the CMake package and the
#             pkg-config file, what a sysroot needs to build hosts against it;
#   host      the desktop stand-in for the platform library, and
#   host_dev  its header, linker name, CMake targets and pkg-config file;
#   tools     kqrender, its man page and font (tools/CMakeLists.txt).
# A plain `cmake --install` installs runtime and dev; the stand-in and the
# renderer only when asked for with `--component host`, `--component host_dev`
# and `--component tools`, so that a firmware install never carries them by
# accident.
include(CMakePackageConfigHelpers)

set(KQ_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kqfontrender)

# A pkg-config file names the prefix it is installed to, so it is written when
# installing: `cmake --install --prefix DIR` gets DIR, a package or a DESTDIR
# staging gets the configured prefix.  DESTDIR stays out of it; a consumer of
# a sysroot adds that through PKG_CONFIG_SYSROOT_DIR.
function(kq_install_pkgconfig name component)
  set(KQ_PC_PREFIX "@KQ_PC_PREFIX@")
  list(JOIN KQ_BUILD_FEATURES " " KQ_PC_FEATURES)
  foreach(kind LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
      set(KQ_PC_${kind} "${CMAKE_INSTALL_${kind}}")
    else()
      set(KQ_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    endif()
  endforeach()
  set(template ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${name}.pc.in)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${name}.pc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package/${name}.pc.in ${template} @ONLY)
  install(CODE "set(KQ_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")\nconfigure_file(\"${template}\" \"${output}\" @ONLY)"
    COMPONENT ${component} ${ARGN})
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT ${component} ${ARGN})
endfunction()

install(TARGETS kqfontrender EXPORT kqfontrenderTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(FILES include/kqfontrender.h ${KQ_GENERATED_INCLUDE_DIR}/kqfontrender_config.h platform/kqplatform.h
  DESTINATION ${KQ_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT kqfontrenderTargets NAMESPACE kqfontrender::
  DESTINATION ${KQ_CMAKE_DIR} COMPONENT dev)

configure_package_config_file(cmake/package/kqfontrenderConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/kqfontrenderConfig.cmake INSTALL_DESTINATION ${KQ_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kqfontrenderConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kqfontrenderConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/kqfontrenderConfigVersion.cmake
  DESTINATION ${KQ_CMAKE_DIR} COMPONENT dev)
kq_install_pkgconfig(kqfontrender dev)

# The licence travels with the library; the Debian packages carry it in their
# copyright files instead (cmake/package.cmake).
if(NOT KQ_DEBIAN_PACKAGE)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
endif()

# The desktop stand-in, for prototypes that do not bring their own platform library.
install(TARGETS kqplatform_host EXPORT kqfontrenderHostTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT host NAMELINK_COMPONENT host_dev
  EXCLUDE_FROM_ALL)
install(FILES platform/host/kqplatform_host.h DESTINATION ${KQ_INSTALL_INCLUDEDIR}
  COMPONENT host_dev EXCLUDE_FROM_ALL)
install(EXPORT kqfontrenderHostTargets NAMESPACE kqfontrender::
  DESTINATION ${KQ_CMAKE_DIR} COMPONENT host_dev EXCLUDE_FROM_ALL)
kq_install_pkgconfig(kqplatform_host host_dev EXCLUDE_FROM_ALL)
