# cmake -DNM=<nm> -DLIBRARY=<libnvramhelper.so> -P CheckExports.cmake
#
# Fails unless the library's dynamic symbol table defines exactly the twelve
# NVRamHelper operations, each in the version node NVRAMHELPER_1: nothing of
# the record layer, the platform seam or a linked-in stand-in leaks, and no
# operation is hidden. Names are compared mangled, so that GNU nm and
# llvm-nm agree.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE _nm_out RESULT_VARIABLE _nm_result)
if(NOT _nm_result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${_nm_result}")
endif()

set(_expected
  "A NVRAMHELPER_1"
  "T _ZN15kelo_middleware11NVRamHelper11ReadWifiMacEPci"     # ReadWifiMac(char*, int)
  "T _ZN15kelo_middleware11NVRamHelper12WriteWifiMacEPKci"   # WriteWifiMac(const char*, int)
  "T _ZN15kelo_middleware11NVRamHelper10ReadBtAddrEPci"      # ReadBtAddr(char*, int)
  "T _ZN15kelo_middleware11NVRamHelper11WriteBtAddrEPKci"    # WriteBtAddr(const char*, int)
  # ReadInfo(std::string&, std::string&, std::string&)
  "T _ZN15kelo_middleware11NVRamHelper8ReadInfoERNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES7_S7_"
  # WriteInfo(const std::string&, const std::string&, const std::string&)
  "T _ZN15kelo_middleware11NVRamHelper9WriteInfoERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES8_S8_"
  "T _ZN15kelo_middleware11NVRamHelper11ReadVersionEv"       # ReadVersion()
  "T _ZN15kelo_middleware11NVRamHelper12WriteVersionEj"      # WriteVersion(unsigned)
  # ReadVersionStr(std::string&)
  "T _ZN15kelo_middleware11NVRamHelper14ReadVersionStrERNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"
  # WriteVersionStr(const std::string&)
  "T _ZN15kelo_middleware11NVRamHelper15WriteVersionStrERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"
  "T _ZN15kelo_middleware11NVRamHelper11ReadInfoverEv"       # ReadInfover()
  "T _ZN15kelo_middleware11NVRamHelper12WriteInfoverEj")     # WriteInfover(unsigned)

# "<address> <type> <name>[@@<version>]" lines: "<type> <name>", sorted; a
# function without the version node is reported as such.
string(REPLACE "\n" ";" _lines "${_nm_out}")
set(_actual)
foreach(_line IN LISTS _lines)
  if(NOT _line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^@]*)(@@NVRAMHELPER_1)?$")
    if(NOT _line STREQUAL "")
      list(APPEND _actual "? ${_line}")
    endif()
    continue()
  endif()
  if(CMAKE_MATCH_1 STREQUAL "A" OR CMAKE_MATCH_3)
    list(APPEND _actual "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
  else()
    list(APPEND _actual "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} (not in NVRAMHELPER_1)")
  endif()
endforeach()
list(SORT _actual)
list(SORT _expected)
if(NOT _actual STREQUAL _expected)
  list(JOIN _actual "\n  " _actual_text)
  list(JOIN _expected "\n  " _expected_text)
  message(FATAL_ERROR "${LIBRARY} exports:\n  ${_actual_text}\n"
                      "expected:\n  ${_expected_text}")
endif()
