# The device's own platform libraries, for a device build
# (-DNVRAM_PLATFORM=device): the NVRAM library (libnvram with
# libnvram_custom) and the file-operation library (libfile_op), and the
# include directory that declares them (nvram_lib.h, file_op_lib.h,
# nvram_lids.h, nvram_records.h).
#
# With -DNVRAM_DEVICE_SYSROOT=<dir> they are looked up under <dir> only
# (usr/lib, lib, their 64-bit and multiarch variants; usr/include, include);
# without it, where the toolchain looks (CMAKE_SYSROOT, CMAKE_FIND_ROOT_PATH).
# Each found path is a cache variable that the builder can also set directly.
#
# The helper links them by their link names (-lnvram -lnvram_custom
# -lfile_op), so the binaries record their sonames and find them on the
# device wherever its loader looks, never by a path into the sysroot.

set(NVRAM_DEVICE_SYSROOT "" CACHE PATH
    "Sysroot holding the device's NVRAM and file-operation libraries")

set(_nvram_device_find_options)
set(_nvram_device_lib_suffixes lib)
set(_nvram_device_include_suffixes include)
if(NVRAM_DEVICE_SYSROOT)
  set(_nvram_device_find_options
      PATHS ${NVRAM_DEVICE_SYSROOT} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  set(_nvram_device_lib_suffixes usr/lib lib usr/lib64 lib64)
  if(CMAKE_LIBRARY_ARCHITECTURE)
    list(APPEND _nvram_device_lib_suffixes
         usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} lib/${CMAKE_LIBRARY_ARCHITECTURE})
  endif()
  set(_nvram_device_include_suffixes usr/include include)
endif()

find_path(NVRAM_DEVICE_INCLUDE_DIR NAMES nvram_lib.h
          ${_nvram_device_find_options}
          PATH_SUFFIXES ${_nvram_device_include_suffixes})

set(_nvram_device_link_names nvram nvram_custom file_op)
set(_nvram_device_missing)
set(_nvram_device_lib_dirs)
foreach(_name IN LISTS _nvram_device_link_names)
  find_library(NVRAM_DEVICE_LIB_${_name} NAMES ${_name}
               ${_nvram_device_find_options}
               PATH_SUFFIXES ${_nvram_device_lib_suffixes})
  if(NVRAM_DEVICE_LIB_${_name})
    get_filename_component(_dir "${NVRAM_DEVICE_LIB_${_name}}" DIRECTORY)
    list(APPEND _nvram_device_lib_dirs "${_dir}")
  else()
    list(APPEND _nvram_device_missing "lib${_name}")
  endif()
endforeach()
if(NOT NVRAM_DEVICE_INCLUDE_DIR)
  list(APPEND _nvram_device_missing "nvram_lib.h")
endif()
if(_nvram_device_missing)
  list(JOIN _nvram_device_missing ", " _nvram_device_missing)
  message(FATAL_ERROR
    "NVRAM_PLATFORM=device: not found: ${_nvram_device_missing} "
    "(NVRAM_DEVICE_SYSROOT='${NVRAM_DEVICE_SYSROOT}')")
endif()
list(REMOVE_DUPLICATES _nvram_device_lib_dirs)
message(STATUS "NVRAM platform: device libraries in ${_nvram_device_lib_dirs}, "
               "headers in ${NVRAM_DEVICE_INCLUDE_DIR}")

add_library(nvram_platform_headers INTERFACE)
target_include_directories(nvram_platform_headers INTERFACE
  $<BUILD_INTERFACE:${NVRAM_DEVICE_INCLUDE_DIR}>)

# In this build each library is an imported target at the path found, linked
# as -L<dir> -l<name> (IMPORTED_NO_SONAME), so that dependents get the
# linker's search path for it; an installed static helper names the
# libraries by their link names only.
add_library(nvram_platform INTERFACE)
target_link_libraries(nvram_platform INTERFACE nvram_platform_headers)
foreach(_name IN LISTS _nvram_device_link_names)
  add_library(nvram_device_${_name} SHARED IMPORTED GLOBAL)
  set_target_properties(nvram_device_${_name} PROPERTIES
    IMPORTED_LOCATION "${NVRAM_DEVICE_LIB_${_name}}"
    IMPORTED_NO_SONAME TRUE)
  target_link_libraries(nvram_platform INTERFACE
    $<BUILD_INTERFACE:nvram_device_${_name}>
    $<INSTALL_INTERFACE:${_name}>)
endforeach()
