# SPDX-License-Identifier: MIT
# Debian packages (make package): the runtime library, its -dev package with
# the header, CMake package and pkg-config file, and the desktop stand-in.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kqfontrender)
set(CPACK_PACKAGE_VENDOR "kqfontrender developers")
set(CPACK_PACKAGE_CONTACT "kqfontrender developers <kqfontrender@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Renders single lines of text into caller-owned pixel buffers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev host)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)

# FreeType with the fix for CVE-2025-27363.
set(KQ_FREETYPE_RUNTIME "libfreetype6 (>= 2.12.1+dfsg-5+deb12u4)")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libkqfontrender1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${KQ_FREETYPE_RUNTIME}, libc6")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkqfontrender-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libkqfontrender1 (= ${PROJECT_VERSION}), libfreetype-dev")
set(CPACK_DEBIAN_HOST_PACKAGE_NAME libkqplatform-host1)
set(CPACK_DEBIAN_HOST_PACKAGE_DEPENDS "libkqfontrender-dev (= ${PROJECT_VERSION}), libc6")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "kqfontrender shared library")
set(CPACK_COMPONENT_DEV_DESCRIPTION "kqfontrender header, CMake package and pkg-config file")
set(CPACK_COMPONENT_HOST_DESCRIPTION "desktop stand-in for the platform functions kqfontrender's host provides")
include(CPack)
