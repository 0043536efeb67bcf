# cmake -DNM=<nm> -DLIBRARY=<libnvramhelper.so> -P CheckExports.cmake
#
# Fails unless the library's dynamic symbol table defines exactly the
# NVRamHelper members, each in the version node of the library version that
# added it (NVRAMHELPER_1: the twelve operations; NVRAMHELPER_1.1: the three
# output setters): nothing of the record layer, the platform seam or a
# linked-in stand-in leaks, and no member is hidden. Names are compared
# mangled, so that GNU nm and llvm-nm agree.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE _nm_out RESULT_VARIABLE _nm_result)
if(NOT _nm_result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${_nm_result}")
endif()

set(_expected
  "A NVRAMHELPER_1 @NVRAMHELPER_1"
  "A NVRAMHELPER_1.1 @NVRAMHELPER_1.1"
  "T _ZN15kelo_middleware11NVRamHelper11ReadWifiMacEPci @NVRAMHELPER_1"     # ReadWifiMac(char*, int)
  "T _ZN15kelo_middleware11NVRamHelper12WriteWifiMacEPKci @NVRAMHELPER_1"   # WriteWifiMac(const char*, int)
  "T _ZN15kelo_middleware11NVRamHelper10ReadBtAddrEPci @NVRAMHELPER_1"      # ReadBtAddr(char*, int)
  "T _ZN15kelo_middleware11NVRamHelper11WriteBtAddrEPKci @NVRAMHELPER_1"    # WriteBtAddr(const char*, int)
  # ReadInfo(std::string&, std::string&, std::string&)
  "T _ZN15kelo_middleware11NVRamHelper8ReadInfoERNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES7_S7_ @NVRAMHELPER_1"
  # WriteInfo(const std::string&, const std::string&, const std::string&)
  "T _ZN15kelo_middleware11NVRamHelper9WriteInfoERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES8_S8_ @NVRAMHELPER_1"
  "T _ZN15kelo_middleware11NVRamHelper11ReadVersionEv @NVRAMHELPER_1"       # ReadVersion()
  "T _ZN15kelo_middleware11NVRamHelper12WriteVersionEj @NVRAMHELPER_1"      # WriteVersion(unsigned)
  # ReadVersionStr(std::string&)
  "T _ZN15kelo_middleware11NVRamHelper14ReadVersionStrERNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE @NVRAMHELPER_1"
  # WriteVersionStr(const std::string&)
  "T _ZN15kelo_middleware11NVRamHelper15WriteVersionStrERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE @NVRAMHELPER_1"
  "T _ZN15kelo_middleware11NVRamHelper11ReadInfoverEv @NVRAMHELPER_1"       # ReadInfover()
  "T _ZN15kelo_middleware11NVRamHelper12WriteInfoverEj @NVRAMHELPER_1"     # WriteInfover(unsigned)
  # SetOutputStream(FILE*)
  "T _ZN15kelo_middleware11NVRamHelper15SetOutputStreamEP8_IO_FILE @NVRAMHELPER_1.1"
  # SetOutputFunction(void (*)(void*, const char*, size_t), void*)
  "T _ZN15kelo_middleware11NVRamHelper17SetOutputFunctionEPFvPvPKcmES1_ @NVRAMHELPER_1.1"
  "T _ZN15kelo_middleware11NVRamHelper13SilenceOutputEv @NVRAMHELPER_1.1")  # SilenceOutput()

# "<address> <type> <name>[@@<version>]" lines: "<type> <name> @<version>",
# sorted; a function without a version node is reported as such.
string(REPLACE "\n" ";" _lines "${_nm_out}")
set(_actual)
foreach(_line IN LISTS _lines)
  if(NOT _line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^@]*)(@@(.*))?$")
    if(NOT _line STREQUAL "")
      list(APPEND _actual "? ${_line}")
    endif()
    continue()
  endif()
  if(CMAKE_MATCH_4)
    list(APPEND _actual "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} @${CMAKE_MATCH_4}")
  elseif(CMAKE_MATCH_1 STREQUAL "A")
    # GNU nm shows a version node's own symbol without "@@".
    list(APPEND _actual "A ${CMAKE_MATCH_2} @${CMAKE_MATCH_2}")
  else()
    list(APPEND _actual "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} (in no version node)")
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
