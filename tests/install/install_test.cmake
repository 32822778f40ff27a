# Installs the Development component of BUILD_DIR into a fresh prefix, builds
# the consumer project against it asking for this VERSION and checks the
# line it logs; then checks that the package refuses another major version.
set(work ${BUILD_DIR}/install-test)
file(REMOVE_RECURSE ${work})

include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --component Development --prefix ${work}/prefix)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${work}/build -DCMAKE_PREFIX_PATH=${work}/prefix
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DDORVANE_VERSION=${VERSION})
run(${CMAKE_COMMAND} --build ${work}/build)
run(${work}/build/consumer --name world)

set(expected "[CONSUMER : 0x0007 : INFO] -> hello world")
string(FIND "${output}" "${expected}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the consumer did not log '${expected}':\n${output}")
endif()

# Another major version is refused, and by the version check.
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
math(EXPR wrong_major "${major} + 1")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${work}/wrong-version
          -DCMAKE_PREFIX_PATH=${work}/prefix -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
          -DDORVANE_VERSION=${wrong_major}.0
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(status EQUAL 0 OR NOT err MATCHES "version: ${VERSION}")
  message(FATAL_ERROR "find_package(dorvane ${wrong_major}.0) was not refused for "
                      "version ${VERSION} (${status}):\n${out}\n${err}")
endif()
