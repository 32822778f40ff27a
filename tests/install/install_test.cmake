# Installs the Development component of BUILD_DIR into a fresh prefix, builds
# the consumer project against it and checks the line it logs.
set(work ${BUILD_DIR}/install-test)
file(REMOVE_RECURSE ${work})

include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --component Development --prefix ${work}/prefix)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${work}/build -DCMAKE_PREFIX_PATH=${work}/prefix
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
run(${CMAKE_COMMAND} --build ${work}/build)
run(${work}/build/consumer --name world)

set(expected "[CONSUMER : 0x0007 : INFO] -> hello world")
string(FIND "${output}" "${expected}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the consumer did not log '${expected}':\n${output}")
endif()
