# Static linking of the nvram_helper tool.
#
# A station starts the tool once per device read or write, thousands of times
# a shift. Linked dynamically, every start spends about 1.7 M instructions in
# the dynamic loader resolving and relocating the C++ runtime, about as much
# as the rest of a read run ten times over, and the mapped shared objects
# double its resident memory. Linked statically (libc included), a start
# costs what the program does; unused library sections are dropped so that
# the image stays small.
#
# NVRAM_STATIC_TOOL (ON by default) links the tool fully statically when the
# toolchain has static libraries, else falls back to a static C++ runtime,
# else leaves it dynamic. The sanitizer and fuzzing builds always link
# dynamically: the sanitizer runtimes need it. Only the tool is affected;
# libraries and test binaries link as before.
option(NVRAM_STATIC_TOOL "Link the nvram_helper tool statically" ON)

# nvram_static_tool(<target>): applies the setting to <target>.
function(nvram_static_tool target)
  if(NOT NVRAM_STATIC_TOOL OR NVRAM_SANITIZE OR NVRAM_FUZZ)
    return()
  endif()
  if(NOT DEFINED NVRAM_STATIC_TOOL_FLAGS)
    include(CheckCXXSourceCompiles)
    set(_probe "#include <iostream>\nint main() { std::cout << 1; }\n")
    set(_chosen "")
    # The device's platform libraries are shared objects: a device build
    # links only the C++ runtime statically.
    set(_candidates runtime)
    if(NOT NVRAM_PLATFORM STREQUAL "device")
      set(_candidates full runtime)
    endif()
    foreach(_kind IN LISTS _candidates)
      if(_kind STREQUAL "full")
        set(_flags -static -Wl,--gc-sections)
      else()
        set(_flags -static-libstdc++ -static-libgcc -Wl,--gc-sections)
      endif()
      string(MAKE_C_IDENTIFIER "NVRAM_LINKS_${_flags}" _var)
      set(CMAKE_REQUIRED_LINK_OPTIONS ${_flags})
      set(CMAKE_REQUIRED_QUIET ON)
      check_cxx_source_compiles("${_probe}" ${_var})
      unset(CMAKE_REQUIRED_LINK_OPTIONS)
      if(${_var})
        set(_chosen "${_flags}")
        break()
      endif()
    endforeach()
    set(NVRAM_STATIC_TOOL_FLAGS "${_chosen}" CACHE INTERNAL
        "Link options of the statically linked tool")
    if(_chosen)
      message(STATUS "nvram_helper links with: ${_chosen}")
    else()
      message(STATUS "nvram_helper links dynamically: no static libraries")
    endif()
  endif()
  target_link_options(${target} PRIVATE ${NVRAM_STATIC_TOOL_FLAGS})
endfunction()
