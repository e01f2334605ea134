# check_includes.cmake over a small tree with one fault of each kind: it must
# name exactly these three.
# Run as: cmake -DFIXTURE=fixture-dir -P check_fixture.cmake
execute_process(
  COMMAND ${CMAKE_COMMAND} -DTOP=${FIXTURE} -DMAP=${FIXTURE}/map.txt -P ${CMAKE_CURRENT_LIST_DIR}/check_includes.cmake
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
# CMake wraps its messages; one line each again.
string(REGEX REPLACE "\n +" " " out "${out}")
set(expected
  "app/Loose.cpp lies in no layer's folder"
  "app/front/Front.cpp \\(layer front\\) includes app/back/Back.h of layer back, which front does not depend on"
  "src/low/Low.h \\(layer low\\) includes high/High.h of layer high, which low does not depend on"
  "3 includes break the layers")
if(rc EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with upward includes:\n${out}")
endif()
foreach(e IN LISTS expected)
  if(NOT out MATCHES "${e}")
    message(FATAL_ERROR "the check did not report '${e}':\n${out}")
  endif()
endforeach()
