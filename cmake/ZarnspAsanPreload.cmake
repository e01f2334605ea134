# zarnsp_asan_preload(VAR): the LD_PRELOAD value with which a plain program
# (the Python interpreter, lilv's tools, ffmpeg) loads code built with
# AddressSanitizer: the runtime, and the C++ runtime with it (or the runtime
# finds no __cxa_throw to intercept).
function(zarnsp_asan_preload out)
  set(runtime libasan.so)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(runtime libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
  endif()
  set(preload "")
  foreach(lib ${runtime} libstdc++.so)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${lib}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND preload "${path}")
  endforeach()
  list(JOIN preload ":" preload)
  set(${out} "${preload}" PARENT_SCOPE)
endfunction()
