# How the nvram_helper tool links.
#
# NVRAM_STATIC_TOOL ON (the default on a host): self-contained. A station
# starts the tool once per device read or write, thousands of times a shift.
# Linked dynamically, every start spends about 1.7 M instructions in the
# dynamic loader resolving and relocating the C++ runtime, about as much as
# the rest of a read run ten times over, and the mapped shared objects
# double its resident memory. Linked statically (libc included), a start
# costs what the program does; unused library sections are dropped so that
# the image stays small. The tool is linked static-pie when hardening is on
# (cmake/Hardening.cmake), else fully static; failing that, with a static
# C++ runtime; failing that, dynamically. A device build, whose platform
# libraries are shared objects, links only the C++ runtime statically. The
# helper library is linked in from its static archive.
#
# NVRAM_STATIC_TOOL OFF (the default in a device build): the tool links the
# shared helper library (libnvramhelper.so.1, which the device image ships
# for its other software anyway) and the shared C++ runtime, and carries only
# main and the command-line front end. An update of either library then
# reaches the tool, and the image holds the helper once.
#
# The sanitizer and fuzzing builds always link the C++ runtime dynamically:
# the sanitizer runtimes need it. Only the tool is affected; libraries and
# test binaries link as before.
if(NVRAM_PLATFORM STREQUAL "device")
  set(_nvram_static_tool_default OFF)
else()
  set(_nvram_static_tool_default ON)
endif()
option(NVRAM_STATIC_TOOL
       "Link the nvram_helper tool statically (else against libnvramhelper.so)"
       ${_nvram_static_tool_default})

# nvram_static_tool(<target>): applies the static link to <target>.
function(nvram_static_tool target)
  if(NVRAM_SANITIZE OR NVRAM_SANITIZE_THREAD OR NVRAM_FUZZ)
    return()
  endif()
  set(_cache NVRAM_STATIC_TOOL_KIND_${NVRAM_PLATFORM})
  if(NVRAM_HARDEN)
    string(APPEND _cache _HARDENED)
  endif()
  if(NOT DEFINED ${_cache})
    include(CheckCXXSourceCompiles)
    set(_probe "#include <iostream>\nint main() { std::cout << 1; }\n")
    set(_chosen none)
    # The device's platform libraries are shared objects: a device build
    # links only the C++ runtime statically.
    set(_candidates runtime)
    if(NOT NVRAM_PLATFORM STREQUAL "device")
      set(_candidates full runtime)
      if(NVRAM_HARDEN)
        set(_candidates static-pie full runtime)
      endif()
    endif()
    foreach(_kind IN LISTS _candidates)
      set(CMAKE_REQUIRED_FLAGS "")
      if(_kind STREQUAL "static-pie")
        set(CMAKE_REQUIRED_FLAGS -fPIE)
        set(_flags -static-pie -Wl,--gc-sections)
      elseif(_kind STREQUAL "full")
        set(_flags -static -Wl,--gc-sections)
      else()
        set(_flags -static-libstdc++ -static-libgcc -Wl,--gc-sections)
      endif()
      string(MAKE_C_IDENTIFIER "NVRAM_LINKS_${_flags}" _var)
      set(CMAKE_REQUIRED_LINK_OPTIONS ${_flags})
      set(CMAKE_REQUIRED_QUIET ON)
      check_cxx_source_compiles("${_probe}" ${_var})
      unset(CMAKE_REQUIRED_LINK_OPTIONS)
      unset(CMAKE_REQUIRED_FLAGS)
      if(${_var})
        set(_chosen ${_kind})
        break()
      endif()
    endforeach()
    set(${_cache} ${_chosen} CACHE INTERNAL "How the static tool links")
    if(_chosen STREQUAL "none")
      message(STATUS "nvram_helper links dynamically: no static libraries")
    else()
      message(STATUS "nvram_helper links: ${_chosen}")
    endif()
  endif()
  set(_kind ${${_cache}})
  if(_kind STREQUAL "static-pie")
    # After the -pie that CMake puts among the link flags of a PIE
    # executable, which would otherwise cancel -static-pie: given as a link
    # item, it follows them.
    target_link_libraries(${target} PRIVATE -static-pie)
    target_link_options(${target} PRIVATE -Wl,--gc-sections)
  elseif(_kind STREQUAL "full")
    # A plain static executable cannot be PIE.
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_link_options(${target} PRIVATE -static -Wl,--gc-sections)
  elseif(_kind STREQUAL "runtime")
    target_link_options(${target} PRIVATE
      -static-libstdc++ -static-libgcc -Wl,--gc-sections)
  endif()
endfunction()
