# Helpers shared by every component: warnings, sanitizers, tests.
include_guard(GLOBAL)

set(DORVANE_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
set(DORVANE_YLIB_ROOT ${DORVANE_ROOT}/service/ylib_foundation/ylib)

# Warnings for one target; errors too when DORVANE_WERROR is on (CI).
function(dorvane_enable_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety)
  endif()
  if(DORVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Sanitizers apply to the whole tree, so every object and test agrees. The
# fuzz build also instruments every library for libFuzzer's coverage.
function(dorvane_enable_sanitizers)
  if(DORVANE_BUILD_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()
  if(NOT DORVANE_SANITIZE)
    return()
  endif()
  list(JOIN DORVANE_SANITIZE "," sanitizers)
  add_compile_options(-fsanitize=${sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${sanitizers})
endfunction()

# A library of this project: dorvane_add_library(NAME <n> [STATIC|SHARED] SRCS ... DEPS ...)
function(dorvane_add_library)
  cmake_parse_arguments(ARG "STATIC;SHARED" "NAME" "SRCS;DEPS" ${ARGN})
  if(ARG_SHARED)
    add_library(${ARG_NAME} SHARED ${ARG_SRCS})
  else()
    add_library(${ARG_NAME} STATIC ${ARG_SRCS})
  endif()
  target_include_directories(${ARG_NAME} PUBLIC
    $<BUILD_INTERFACE:${DORVANE_ROOT}> $<BUILD_INTERFACE:${DORVANE_YLIB_ROOT}>
    $<INSTALL_INTERFACE:include> $<INSTALL_INTERFACE:include/ylib>)
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS})
  dorvane_enable_warnings(${ARG_NAME})
endfunction()

# A GoogleTest binary, registered with CTest case by case:
# dorvane_add_test(NAME <n> SRCS ... DEPS ... [TIMEOUT <seconds>])
# Each case has a time limit (120 s unless given), so that a hang fails that
# one case by name instead of stalling the whole run.
function(dorvane_add_test)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "SRCS;DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${ARG_NAME} ${ARG_SRCS})
  target_include_directories(${ARG_NAME} PRIVATE ${DORVANE_ROOT} ${DORVANE_YLIB_ROOT} ${DORVANE_ROOT}/tests)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  dorvane_enable_warnings(${ARG_NAME})
  gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "DORVANE_BUILD_DIR=${CMAKE_BINARY_DIR}" TIMEOUT ${ARG_TIMEOUT})
endfunction()

# A libFuzzer target with its seed corpus in fuzz/corpus/<name>:
# dorvane_add_fuzzer(NAME <n> SRCS ... DEPS ...)
function(dorvane_add_fuzzer)
  cmake_parse_arguments(ARG "" "NAME" "SRCS;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SRCS})
  target_include_directories(${ARG_NAME} PRIVATE ${DORVANE_ROOT} ${DORVANE_YLIB_ROOT})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS})
  target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
  dorvane_enable_warnings(${ARG_NAME})
endfunction()

# Compresses a documentation file as Debian's helpers do (gzip -9n: best
# compression, no name or time stamp in the file) into the binary folder at
# build time and installs the result into destination with the Runtime
# component: dorvane_install_compressed_doc(<source, relative> <destination>)
function(dorvane_install_compressed_doc source destination)
  find_program(DORVANE_GZIP gzip REQUIRED)
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/${source})
  add_custom_command(
    OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/${source} ${copy}
    COMMAND ${DORVANE_GZIP} -9nf ${copy}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source}
    COMMENT "Compressing ${source}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "doc_${source}" target)
  add_custom_target(${target} ALL DEPENDS ${copy}.gz)
  install(FILES ${copy}.gz DESTINATION ${destination} COMPONENT Runtime)
endfunction()
