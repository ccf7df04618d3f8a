# SPDX-License-Identifier: MIT
# Run by CPack after it has built the Debian packages (CPACK_POST_BUILD_SCRIPTS,
# with CPACK_PACKAGE_FILES naming them): completes each package's control
# file where CPack has no setting for it, and builds the package again.
# - Multi-Arch: same on the packages named in CPACK_KQ_MULTIARCH_SAME (set in
#   package.cmake), so that the packages of two architectures install side by
#   side, as Debian's own libraries and -dev packages do;
# - in a cross build with a dpkg database of its sysroot, Depends gets what
#   dpkg-shlibdeps finds for the package's objects there;
# - one relation per package in Depends: dpkg-shlibdeps adds libfreetype6
#   with the version of the symbols used, the project names it with the
#   version that has the security fix; the higher of the two is kept.

# Depends with each package named once (the highest ">=" version kept), into
# outputVariable.
function(kqMergeDepends outputVariable depends)
  string(REPLACE ", " ";" relations "${depends}")
  set(names "")
  foreach(relation IN LISTS relations)
    if(NOT relation MATCHES "^([^ ]+) \\(>= ([^)]+)\\)$")
      # Anything but a single ">=" relation is kept as it is.
      list(APPEND names "${relation}")
      set(kept_${relation} "")
      continue()
    endif()
    set(name ${CMAKE_MATCH_1})
    set(version ${CMAKE_MATCH_2})
    if(NOT DEFINED kept_${name})
      list(APPEND names ${name})
      set(kept_${name} ${version})
    else()
      execute_process(COMMAND dpkg --compare-versions ${version} gt ${kept_${name}} RESULT_VARIABLE older)
      if(older EQUAL 0)
        set(kept_${name} ${version})
      endif()
    endif()
  endforeach()
  set(merged "")
  foreach(name IN LISTS names)
    if("${kept_${name}}" STREQUAL "")
      list(APPEND merged "${name}")
    else()
      list(APPEND merged "${name} (>= ${kept_${name}})")
    endif()
  endforeach()
  list(JOIN merged ", " merged)
  set(${outputVariable} "${merged}" PARENT_SCOPE)
endfunction()

# The dependencies of the shared objects and programs in tree, as
# dpkg-shlibdeps finds them in a cross build's sysroot (CPACK_KQ_SHLIBDEPS_ADMINDIR,
# CPACK_KQ_SHLIBDEPS_DIRS), into outputVariable: "" when it has none.
function(kqCrossShlibdeps outputVariable tree)
  file(GLOB_RECURSE candidates LIST_DIRECTORIES false ${tree}/usr/*)
  set(objects "")
  foreach(candidate IN LISTS candidates)
    if(IS_SYMLINK ${candidate})
      continue()
    endif()
    file(READ ${candidate} magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      list(APPEND objects -e${candidate})
    endif()
  endforeach()
  if(NOT objects)
    set(${outputVariable} "" PARENT_SCOPE)
    return()
  endif()
  # dpkg-shlibdeps reads debian/control of its working folder.
  set(work ${tree}-shlibdeps)
  file(MAKE_DIRECTORY ${work}/debian)
  file(WRITE ${work}/debian/control "")
  list(TRANSFORM CPACK_KQ_SHLIBDEPS_DIRS PREPEND -l OUTPUT_VARIABLE libraryDirs)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${CPACK_KQ_SHLIBDEPS_ARCHITECTURE}
      dpkg-shlibdeps --admindir=${CPACK_KQ_SHLIBDEPS_ADMINDIR} ${libraryDirs} -O ${objects}
    WORKING_DIRECTORY ${work} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  file(REMOVE_RECURSE ${work})
  if(NOT status EQUAL 0 OR NOT output MATCHES "shlibs:Depends=([^\n]*)")
    message(FATAL_ERROR "dpkg-shlibdeps on ${objects} failed (${status}):\n${output}${errors}")
  endif()
  set(${outputVariable} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(tree ${deb} NAME_WE)
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/control-${tree})
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -R ${deb} failed: ${status}")
  endif()
  # Read as one string: the description holds semicolons, CMake's list separator.
  file(READ ${tree}/DEBIAN/control control)
  string(REGEX MATCH "(^|\n)Package: ([^\n]+)" unused "${control}")
  set(package "${CMAKE_MATCH_2}")
  set(crossDepends "")
  if(CPACK_KQ_SHLIBDEPS_ADMINDIR)
    kqCrossShlibdeps(crossDepends ${tree})
  endif()
  if(control MATCHES "(^|\n)Depends: ([^\n]*)")
    set(depends "${CMAKE_MATCH_2}")
    if(crossDepends)
      string(APPEND depends ", ${crossDepends}")
    endif()
    kqMergeDepends(depends "${depends}")
    string(REGEX REPLACE "(^|\n)Depends: [^\n]*" "\\1Depends: ${depends}" control "${control}")
  elseif(crossDepends)
    kqMergeDepends(depends "${crossDepends}")
    string(REGEX REPLACE "(^|\n)(Architecture: [^\n]*)" "\\1\\2\nDepends: ${depends}" control "${control}")
  endif()
  if(package IN_LIST CPACK_KQ_MULTIARCH_SAME)
    string(REGEX REPLACE "(^|\n)(Architecture: [^\n]*)" "\\1\\2\nMulti-Arch: same" control "${control}")
  endif()
  file(WRITE ${tree}/DEBIAN/control "${control}")
  execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree} ${deb} OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --build ${tree} failed: ${status}")
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
