# What `cmake --install` places, under the prefix:
#
#   bin/nvram_helper                       the tool
#   bin/nvram_provision                    the station's provisioning
#                                          command: a symbolic link to
#                                          nvram_helper, which runs it by
#                                          that name
#   <libdir>/libnvramhelper.so.<version>   the helper, shared (soname
#                                          libnvramhelper.so.<major>)
#   <libdir>/libnvramhelper.a              the helper, static
#   <libdir>/libnvram_standin.a            the host stand-in that the static
#                                          helper needs (host builds only)
#   include/mw/utils/NVRamHelper           the shared header
#   <libdir>/cmake/NVRamHelper/            CMake package: find_package(
#                                          NVRamHelper) gives the imported
#                                          targets NVRamHelper::nvramhelper
#                                          (shared) and
#                                          NVRamHelper::nvramhelper_static
#   <libdir>/pkgconfig/nvramhelper.pc      pkg-config file
#   <mandir>/man1/nvram_helper.1           the tool's manual page (uncompressed)
#   <mandir>/man1/nvram_provision.1        the provisioning command's page
#
# The platform declarations are not installed: the shared header needs none,
# and the shared library carries its platform (the stand-in, linked in) or
# names it (the device's libnvram, libnvram_custom and libfile_op, as NEEDED
# entries). The static helper names it in its link interface:
# NVRamHelper::nvram_standin on a host, -lnvram -lnvram_custom -lfile_op in a
# device build.
#
# For a device image, install stripped: cmake --install <build> --strip.
# Nothing installed keeps a build-tree RUNPATH; a tool linked against the
# shared helper (NVRAM_STATIC_TOOL OFF) finds it when the library lands in
# a directory that the loader searches (/usr/lib with prefix /usr).
#
# Both the package and the pkg-config file take the prefix given at install
# time (cmake --install <build> --prefix <dir>), and work from a DESTDIR
# staging tree: the package finds its files relative to itself, and
# pkg-config prefixes its paths with PKG_CONFIG_SYSROOT_DIR.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(NVRAM_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/NVRamHelper)

# On a host, the tool, the shared library and libnvram_standin.a that are
# installed are the variants linked with the installed stand-in, whose
# default store directory is NVRAM_STANDIN_INSTALLED_DIR (see
# platform/CMakeLists.txt); a device build has one of each.
if(TARGET nvram_standin_installed)
  set(_nvram_installed_tool nvram_helper_installed)
  set(_nvram_installed_shared nvramhelper_shared_installed)
else()
  set(_nvram_installed_tool nvram_helper)
  set(_nvram_installed_shared nvramhelper_shared)
endif()
set_target_properties(${_nvram_installed_shared} PROPERTIES
  EXPORT_NAME nvramhelper)
set_target_properties(nvramhelper PROPERTIES EXPORT_NAME nvramhelper_static)
set_target_properties(nvram_platform PROPERTIES EXPORT_NAME platform)
set_target_properties(nvram_platform_headers PROPERTIES
  EXPORT_NAME platform_headers)
set(_nvram_export_targets ${_nvram_installed_shared} nvramhelper
    nvram_platform nvram_platform_headers)
if(TARGET nvram_standin_installed)
  set_target_properties(nvram_standin_installed PROPERTIES
    EXPORT_NAME nvram_standin)
  list(APPEND _nvram_export_targets nvram_standin_installed)
endif()

install(TARGETS ${_nvram_installed_tool}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# nvram_provision: the tool by another name, a symbolic link beside it.
install(CODE "
  set(_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  message(STATUS \"Installing: \${_bin}/nvram_provision -> nvram_helper\")
  file(CREATE_LINK nvram_helper \"\${_bin}/nvram_provision\" SYMBOLIC)
")
install(TARGETS ${_nvram_export_targets}
  EXPORT NVRamHelperTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/mw/utils/NVRamHelper
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mw/utils)
install(FILES ${PROJECT_SOURCE_DIR}/man/nvram_helper.1
              ${PROJECT_SOURCE_DIR}/man/nvram_provision.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# CMake package.
install(EXPORT NVRamHelperTargets
  NAMESPACE NVRamHelper::
  FILE NVRamHelperTargets.cmake
  DESTINATION ${NVRAM_INSTALL_CMAKEDIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/NVRamHelperConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/NVRamHelperConfig.cmake
  INSTALL_DESTINATION ${NVRAM_INSTALL_CMAKEDIR})
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/NVRamHelperConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/NVRamHelperConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/NVRamHelperConfigVersion.cmake
        DESTINATION ${NVRAM_INSTALL_CMAKEDIR})

# pkg-config file, written at install time for the prefix in force then.
if(TARGET nvram_standin_installed)
  set(_nvram_pc_libs_private "-lnvram_standin")
else()
  set(_nvram_pc_libs_private "-lnvram -lnvram_custom -lfile_op")
endif()
set(_nvram_pc_file ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/nvramhelper.pc)
install(CODE "
  set(NVRAM_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(NVRAM_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(NVRAM_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(NVRAM_PC_VERSION \"${PROJECT_VERSION}\")
  set(NVRAM_PC_LIBS_PRIVATE \"${_nvram_pc_libs_private}\")
  foreach(_dir LIBDIR INCLUDEDIR)
    if(NOT IS_ABSOLUTE \"\${NVRAM_PC_\${_dir}}\")
      set(NVRAM_PC_\${_dir} \"\\\${prefix}/\${NVRAM_PC_\${_dir}}\")
    endif()
  endforeach()
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/nvramhelper.pc.in\"
                 \"${_nvram_pc_file}\" @ONLY)
")
install(FILES ${_nvram_pc_file}
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The shared library exports exactly the NVRamHelper operations.
if(BUILD_TESTING AND CMAKE_NM)
  add_test(NAME nvramhelper_shared_exports
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
            -DLIBRARY=$<TARGET_FILE:nvramhelper_shared>
            -P ${CMAKE_CURRENT_LIST_DIR}/CheckExports.cmake)
endif()

# The tool, the shared library and the stand-in archive default to the
# build tree's store in the build tree and to the installed store as
# installed (a tool over the shared library holds no store of its own).
if(BUILD_TESTING AND TARGET nvram_standin_installed)
  set(_build_files library=nvramhelper_shared standin=nvram_standin)
  set(_installed_files library=nvramhelper_shared_installed
                       standin=nvram_standin_installed)
  if(NVRAM_STATIC_TOOL)
    list(APPEND _build_files tool=nvram_helper)
    list(APPEND _installed_files tool=nvram_helper_installed)
  endif()
  set(_build_expected "${NVRAM_STANDIN_DEFAULT_DIR}")
  set(_installed_expected "${NVRAM_STANDIN_INSTALLED_STORE}")
  set(_build_other "${NVRAM_STANDIN_INSTALLED_STORE}")
  set(_installed_other "${NVRAM_STANDIN_DEFAULT_DIR}")
  foreach(_variant build installed)
    foreach(_pair IN LISTS _${_variant}_files)
      string(REPLACE "=" ";" _pair "${_pair}")
      list(GET _pair 0 _what)
      list(GET _pair 1 _target)
      add_test(NAME default_store_${_variant}_${_what}
        COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:${_target}>
                "-DEXPECTED=${_${_variant}_expected}"
                "-DOTHER=${_${_variant}_other}"
                -P ${CMAKE_CURRENT_LIST_DIR}/CheckDefaultStore.cmake)
    endforeach()
  endforeach()
endif()
