# Helpers shared by every component: warnings, sanitizers, hardening,
# libraries with their public headers, tests.
include_guard(GLOBAL)

set(DORVANE_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

# The warning flags of every target of ours; errors too when DORVANE_WERROR
# is on (CI). Under clang, -Wthread-safety checks the lock annotations
# (YGUARDED_BY, YACQUIRE, ...); tests/threadsafety proves that these flags
# reject a guarded member used without its lock.
set(DORVANE_WARNING_FLAGS -Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND DORVANE_WARNING_FLAGS -Wthread-safety)
endif()
if(DORVANE_WERROR)
  list(APPEND DORVANE_WARNING_FLAGS -Werror)
endif()

function(dorvane_enable_warnings target)
  target_compile_options(${target} PRIVATE ${DORVANE_WARNING_FLAGS})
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

# The hardening Debian builds its packages with, for the whole tree when
# DORVANE_HARDENING is on (the release build the package is made from):
# checked libc calls (_FORTIFY_SOURCE, which needs optimisation), the stack
# protector, and relocations read-only and bound at start-up (RELRO, now).
function(dorvane_enable_hardening)
  if(NOT DORVANE_HARDENING)
    return()
  endif()
  if(CMAKE_BUILD_TYPE STREQUAL "" OR CMAKE_BUILD_TYPE STREQUAL "Debug")
    message(FATAL_ERROR "DORVANE_HARDENING needs an optimised build: _FORTIFY_SOURCE "
                        "checks nothing without optimisation (CMAKE_BUILD_TYPE=RelWithDebInfo)")
  endif()
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  add_compile_definitions(_FORTIFY_SOURCE=2)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endfunction()

# Stages headers of a target in <build>/include/<target> (PUBLIC or
# INTERFACE) or <build>/include/<target>-private (PRIVATE), each at the path
# the code includes it by, and adds that folder to the target's include
# directories. A target thus sees the public headers of the targets it
# links and nothing else, as it would once they are installed. The staged
# files are symbolic links, so an edited header needs no new configure.
#   dorvane_stage_headers(<target> PUBLIC|INTERFACE|PRIVATE ROOT <dir> HEADERS <path>...)
# The paths are relative to ROOT. Public headers are recorded on the target
# for dorvane_install_headers().
function(dorvane_stage_headers target scope)
  cmake_parse_arguments(ARG "" "ROOT" "HEADERS" ${ARGN})
  set(stage ${CMAKE_BINARY_DIR}/include/${target})
  if(scope STREQUAL "PRIVATE")
    string(APPEND stage -private)
  endif()
  # Staged afresh, so that a header taken off the list is gone.
  file(REMOVE_RECURSE ${stage})
  foreach(header ${ARG_HEADERS})
    if(NOT EXISTS ${ARG_ROOT}/${header})
      message(FATAL_ERROR "${target}: no header ${ARG_ROOT}/${header}")
    endif()
    get_filename_component(folder ${stage}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${ARG_ROOT}/${header} ${stage}/${header} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${stage}>)
  if(NOT scope STREQUAL "PRIVATE")
    set_target_properties(${target} PROPERTIES
      DORVANE_HEADER_ROOT ${ARG_ROOT} DORVANE_PUBLIC_HEADERS "${ARG_HEADERS}")
  endif()
endfunction()

# Installs the public headers of a target under destination, each at the
# path it is included by: dorvane_install_headers(<target> <destination> <component>)
function(dorvane_install_headers target destination component)
  get_target_property(root ${target} DORVANE_HEADER_ROOT)
  get_target_property(headers ${target} DORVANE_PUBLIC_HEADERS)
  foreach(header ${headers})
    get_filename_component(folder ${header} DIRECTORY)
    install(FILES ${root}/${header} DESTINATION ${destination}/${folder} COMPONENT ${component})
  endforeach()
endfunction()

# A library of this project, used in the tree by its alias dorvane::<alias>
# as it is once installed:
#   dorvane_add_library(NAME <n> [STATIC|SHARED|INTERFACE] ALIAS <alias>
#     [HEADER_ROOT <dir>] HEADERS ... PRIVATE_HEADERS ... SRCS ... DEPS ... PRIVATE_DEPS ...)
# HEADERS are its public headers and PRIVATE_HEADERS those only its own
# sources include, both relative to HEADER_ROOT (the component's folder
# unless given); DEPS are linked publicly, PRIVATE_DEPS privately.
function(dorvane_add_library)
  cmake_parse_arguments(ARG "STATIC;SHARED;INTERFACE" "NAME;ALIAS;HEADER_ROOT"
                        "HEADERS;PRIVATE_HEADERS;SRCS;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_HEADER_ROOT)
    set(ARG_HEADER_ROOT ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(public PUBLIC)
  if(ARG_INTERFACE)
    add_library(${ARG_NAME} INTERFACE)
    set(public INTERFACE)
  elseif(ARG_SHARED)
    add_library(${ARG_NAME} SHARED ${ARG_SRCS})
  else()
    add_library(${ARG_NAME} STATIC ${ARG_SRCS})
  endif()
  if(ARG_ALIAS)
    add_library(dorvane::${ARG_ALIAS} ALIAS ${ARG_NAME})
    set_target_properties(${ARG_NAME} PROPERTIES EXPORT_NAME ${ARG_ALIAS})
  endif()
  if(ARG_HEADERS)
    dorvane_stage_headers(${ARG_NAME} ${public} ROOT ${ARG_HEADER_ROOT} HEADERS ${ARG_HEADERS})
  endif()
  if(ARG_PRIVATE_HEADERS)
    dorvane_stage_headers(${ARG_NAME} PRIVATE ROOT ${ARG_HEADER_ROOT} HEADERS ${ARG_PRIVATE_HEADERS})
  endif()
  target_link_libraries(${ARG_NAME} ${public} ${ARG_DEPS})
  if(ARG_PRIVATE_DEPS)
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
  if(NOT ARG_INTERFACE)
    dorvane_enable_warnings(${ARG_NAME})
  endif()
endfunction()

# A GoogleTest binary, registered with CTest case by case:
# dorvane_add_test(NAME <n> SRCS ... DEPS ... [TIMEOUT <seconds>])
# It sees the headers of what it links and the shared test helpers of
# tests/ ("testutil/...", "daemon/..."); a test of internals adds their
# folder in its own CMakeLists.txt. Each case has a time limit (120 s unless
# given), so that a hang fails that one case by name instead of stalling
# the whole run.
function(dorvane_add_test)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "SRCS;DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${ARG_NAME} ${ARG_SRCS})
  target_include_directories(${ARG_NAME} PRIVATE ${DORVANE_ROOT}/tests)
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
