# Compiles one include at a time against a layer's include root: what the
# layer may see must compile, and a header of a layer above must be missing
# (not merely fail for another reason).
# Run as: cmake -DCXX=compiler -DROOTS=build/layers -P check_layers.cmake
set(cases
  # layer        header                              expected
  "core          platform/core/String.h              ok"
  "core          platform/wavefile/WaveFile.h        missing"
  "wavefile      platform/wavefile/WaveFile.h        ok"
  "base          base/Utilities.h                    ok"
  "base          storage/Buffer.h                    missing"
  "storage       storage/WaveBuffer.h                ok"
  "storage       framework/SoundProcessor.h          missing"
  "storage       endpoints/WaveFileEndpoints.h       missing"
  "framework     framework/SoundProcessor.h          ok"
  "framework     endpoints/WaveFileEndpoints.h       missing"
  "framework     runner/RunProcessor.h               missing"
  "endpoints     endpoints/WaveFileEndpoints.h       ok"
  "endpoints     runner/RunProcessor.h               missing"
  "spectral      spectral/FFTFast.h                  ok"
  "spectral      framework/SoundProcessor.h          missing"
  "spectral      denoise/DeHiss.h                    missing"
  "denoise       runner/ForkerSoundProcessor.h       ok"
  "denoise       effects/Equalizer.h                 missing"
  "effects       effects/Equalizer.h                 ok"
  "effects       runner/RunProcessor.h               ok"
  "effects       panels/SProcParamsDialog.h          missing"
  "rate_kernels  rate_kernels/TimeScaler.h           ok"
  "rate_kernels  base/Utilities.h                    missing"
  "rate          rate/ShiftPitch.h                   ok"
  "ui            platform/ui/Kit.h                   ok"
  "ui            framework/SoundProcessor.h          missing"
  "ui            platform/wavefile/WaveFile.h        missing"
  "panels        panels/EqualizerPanels.h            ok"
  "framework     platform/ui/Wnd.h                   missing"
)
set(probe_dir ${CMAKE_CURRENT_BINARY_DIR}/layer_probes)
file(MAKE_DIRECTORY ${probe_dir})
set(failures 0)
foreach(c IN LISTS cases)
  string(REGEX REPLACE " +" ";" c "${c}")
  list(GET c 0 layer)
  list(GET c 1 header)
  list(GET c 2 expected)
  string(MAKE_C_IDENTIFIER "${layer}_${header}" id)
  set(probe ${probe_dir}/${id}.cpp)
  file(WRITE ${probe} "#include \"${header}\"\n")
  execute_process(
    COMMAND ${CXX} -std=c++20 -fsyntax-only -I${ROOTS}/${layer} ${probe}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expected STREQUAL "ok" AND NOT rc EQUAL 0)
    message(SEND_ERROR "${layer} cannot include ${header}:\n${out}")
    math(EXPR failures "${failures} + 1")
  elseif(expected STREQUAL "missing" AND (rc EQUAL 0 OR NOT out MATCHES "No such file|file not found"))
    message(SEND_ERROR "${layer} can include ${header}, a header of a layer above it:\n${out}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures} layer checks failed")
endif()
