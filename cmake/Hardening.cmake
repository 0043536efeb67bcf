# Hardening of everything the project compiles and links (NVRAM_HARDEN, ON
# by default): the tool runs privileged on the device and parses text from
# outside, and is built the way a careful distribution builds such a
# program.
#
#   compile  -fstack-protector-strong; -Wformat -Werror=format-security;
#            -D_FORTIFY_SOURCE=2 in optimised builds (Release,
#            RelWithDebInfo, MinSizeRel), never with the sanitizers or the
#            fuzzer, whose interceptors it bypasses
#   link     -Wl,-z,relro,-z,now (all relocations done at start, then the
#            relocated data read-only) and -Wl,-z,noexecstack
#   PIE      executables are position-independent (and so every object is
#            compiled -fPIC/-fPIE); the statically linked tool becomes
#            static-pie where the toolchain can (cmake/StaticTool.cmake)
#
# .ci/elf_check.sh checks the result on the installed tool and library.
option(NVRAM_HARDEN "Stack protector, fortified libc calls, full RELRO, PIE"
       ON)

if(NVRAM_HARDEN)
  include(CheckPIESupported)
  check_pie_supported(OUTPUT_VARIABLE _nvram_pie_output LANGUAGES CXX)
  if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
    message(FATAL_ERROR "NVRAM_HARDEN: the toolchain cannot link PIE "
                        "executables: ${_nvram_pie_output}")
  endif()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)

  add_compile_options(-fstack-protector-strong -Wformat
                      -Werror=format-security)
  if(NOT NVRAM_SANITIZE AND NOT NVRAM_SANITIZE_THREAD AND NOT NVRAM_FUZZ)
    # Fortification needs the optimiser; a toolchain that predefines another
    # level gets this one.
    set(_nvram_optimised
        "$<OR:$<CONFIG:Release>,$<CONFIG:RelWithDebInfo>,$<CONFIG:MinSizeRel>>")
    add_compile_options("$<${_nvram_optimised}:-U_FORTIFY_SOURCE>"
                        "$<${_nvram_optimised}:-D_FORTIFY_SOURCE=2>")
  endif()
  add_link_options(-Wl,-z,relro,-z,now -Wl,-z,noexecstack)
endif()
