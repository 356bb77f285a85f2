# The layer check at work: a copy of the fixture builds as it is (a layer including the one below),
# and fails to build once a lower layer includes a header of the layer above it, with the check's
# message naming the file and the header.
#   cmake -DFIXTURE=<tests/layers/fixture> -DLAYERS_CMAKE=<cmake/layers.cmake> -DWORK=<dir> -P this
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
file(COPY "${FIXTURE}/" DESTINATION "${WORK}/source")

function(build expect_success what)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${WORK}/source" -B "${WORK}/build" -G Ninja
            "-DRZ_LAYERS_CMAKE=${LAYERS_CMAKE}"
    RESULT_VARIABLE configured OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT configured EQUAL 0)
    message(FATAL_ERROR "the fixture did not configure:\n${out}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}/build"
                  RESULT_VARIABLE built OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expect_success AND NOT built EQUAL 0)
    message(FATAL_ERROR "${what} should build:\n${out}")
  endif()
  if(NOT expect_success AND built EQUAL 0)
    message(FATAL_ERROR "${what} should fail to build, and built:\n${out}")
  endif()
  set(build_output "${out}" PARENT_SCOPE)
endfunction()

build(TRUE "the fixture with its downward include")

file(APPEND "${WORK}/source/src/low/low.cpp" "#include \"high/high.hpp\"\n")
build(FALSE "a lower layer including a header of the layer above")
if(NOT build_output MATCHES "src/low/low.cpp: #include \"high/high.hpp\" is not below the low layer")
  message(FATAL_ERROR "the failure is not the layer check's:\n${build_output}")
endif()

# The same include through a header of the layer is found as well.
file(WRITE "${WORK}/source/src/low/low.cpp" "#include \"low/low.hpp\"\n\nint low_value() { return 1; }\n")
file(APPEND "${WORK}/source/src/low/low.hpp" "#include \"high/high.hpp\"\n")
build(FALSE "a lower layer's header including a header of the layer above")
if(NOT build_output MATCHES "src/low/low.hpp: #include \"high/high.hpp\" is not below the low layer")
  message(FATAL_ERROR "the failure is not the layer check's:\n${build_output}")
endif()
file(REMOVE_RECURSE "${WORK}")
