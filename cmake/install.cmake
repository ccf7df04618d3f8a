# SPDX-License-Identifier: MIT
# Installation: the library with its header, CMake package and pkg-config file
# (components runtime and dev), and the desktop platform stand-in (host).
include(CMakePackageConfigHelpers)

set(KQ_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kqfontrender)

install(TARGETS kqfontrender EXPORT kqfontrenderTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(FILES include/kqfontrender.h platform/kqplatform.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT kqfontrenderTargets NAMESPACE kqfontrender::
  DESTINATION ${KQ_CMAKE_DIR} COMPONENT dev)

configure_package_config_file(cmake/package/kqfontrenderConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/kqfontrenderConfig.cmake INSTALL_DESTINATION ${KQ_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kqfontrenderConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kqfontrenderConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/kqfontrenderConfigVersion.cmake
  DESTINATION ${KQ_CMAKE_DIR} COMPONENT dev)

configure_file(cmake/package/kqfontrender.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kqfontrender.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kqfontrender.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# The desktop stand-in, for prototypes that do not bring their own platform library.
install(TARGETS kqplatform_host EXPORT kqfontrenderHostTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT host NAMELINK_COMPONENT host)
install(FILES platform/host/kqplatform_host.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT host)
install(EXPORT kqfontrenderHostTargets NAMESPACE kqfontrender::
  DESTINATION ${KQ_CMAKE_DIR} COMPONENT host)
configure_file(cmake/package/kqplatform_host.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kqplatform_host.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kqplatform_host.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT host)
include(cmake/package.cmake)
