# cmake -DFILE=<binary> -DEXPECTED=<dir> -DOTHER=<dir> -P CheckDefaultStore.cmake
#
# Fails unless <binary> (a tool, library or archive built with the host
# stand-in) holds the default store directory <dir> and not the other
# variant's <dir>: the build tree's tool and library keep their records in
# the build tree, the installed ones in the installed default (see
# platform/CMakeLists.txt), and neither ends up with the other's. The
# stand-in keeps the directory as a NUL-terminated string in static storage
# (platform/standin/default_store_dir.cc), which is what is looked for.
cmake_minimum_required(VERSION 3.16)
foreach(_var FILE EXPECTED OTHER)
  if("${${_var}}" STREQUAL "")
    message(FATAL_ERROR "CheckDefaultStore.cmake needs -D${_var}=...")
  endif()
endforeach()
if(EXPECTED STREQUAL OTHER)
  message(FATAL_ERROR "both variants use ${EXPECTED}: nothing to tell apart")
endif()

file(READ "${FILE}" _content HEX)
# hex_of(<var> <text>): <text> (printable ASCII) and its terminating NUL in
# lower-case hex, as file(READ ... HEX) gives it.
function(hex_of var text)
  set(_printable " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~")
  set(_hex "")
  string(LENGTH "${text}" _length)
  math(EXPR _last "${_length} - 1")
  foreach(_i RANGE 0 ${_last})
    string(SUBSTRING "${text}" ${_i} 1 _char)
    string(FIND "${_printable}" "${_char}" _code)
    if(_code EQUAL -1)
      message(FATAL_ERROR "not printable ASCII: '${text}'")
    endif()
    math(EXPR _code "${_code} + 32" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${_code}" 2 -1 _code)
    string(APPEND _hex "${_code}")
  endforeach()
  string(TOLOWER "${_hex}00" _hex)
  set(${var} "${_hex}" PARENT_SCOPE)
endfunction()
# holds(<var> <text>): whether the file holds <text> and a NUL. A match in
# the hex text counts only at an even position, a whole byte.
function(holds var text)
  hex_of(_needle "${text}")
  set(_offset 0)
  set(_found FALSE)
  while(TRUE)
    string(SUBSTRING "${_content}" ${_offset} -1 _rest)
    string(FIND "${_rest}" "${_needle}" _at)
    if(_at EQUAL -1)
      break()
    endif()
    math(EXPR _at "${_offset} + ${_at}")
    math(EXPR _odd "${_at} % 2")
    if(_odd EQUAL 0)
      set(_found TRUE)
      break()
    endif()
    math(EXPR _offset "${_at} + 1")
  endwhile()
  set(${var} ${_found} PARENT_SCOPE)
endfunction()

holds(_has_expected "${EXPECTED}")
holds(_has_other "${OTHER}")
if(NOT _has_expected)
  message(FATAL_ERROR "${FILE} does not hold its default store ${EXPECTED}")
endif()
if(_has_other)
  message(FATAL_ERROR "${FILE} holds the other default store ${OTHER}")
endif()
message(STATUS "${FILE}: default store ${EXPECTED}")
