# For each case "<target> <header> <seen|hidden>", preprocesses a source
# that includes the header with only the target's include folders (passed
# as -D<target>=<dir|...>) and checks the header is found or not found.
#   cmake -DCXX=<compiler> -D<target>=<dirs>... -P layering_test.cmake
set(cases
  # The journal prefix is the lowest layer; yutils sits on it only.
  "ylib_yjournal yjournal/yjournal.h seen"
  "ylib_yjournal yutils/yconsole.h hidden"
  "ylib_yutils yutils/yutils_strings.h seen"
  "ylib_yutils yjournal/yjournal.h seen"
  "ylib_yutils yos/ymutex.h hidden"
  # yos over yutils, under ylog; of yarch/impl only the type names.
  "ylib_yos yos/ythread.h seen"
  "ylib_yos yutils/ynoncopyable.h seen"
  "ylib_yos ylog/ylog.h hidden"
  # ylog keeps its file writer to itself.
  "ylib_ylog ylog/ylog.h seen"
  "ylib_ylog ylog/ylog_file.h hidden"
  # The parser and the stand-in stand apart from ylib and from each other.
  "argvparser parseargs/argvparser.h seen"
  "argvparser yutils/yutils_strings.h hidden"
  "dorvaneLight dorvane_light_api_server.h seen"
  "dorvaneLight yos/ymutex.h hidden"
  "dorvaneLight light_server.h hidden"
  # The controller shows the library's interface, not the log it uses.
  "dorvaneservice app/common/dorvaneservice.h seen"
  "dorvaneservice dorvane_light_api_server.h seen"
  "dorvaneservice ylog/ylog.h hidden")

set(work ${CMAKE_CURRENT_BINARY_DIR}/layering-test)
file(MAKE_DIRECTORY ${work})
set(failures "")
foreach(case ${cases})
  string(REPLACE " " ";" case "${case}")
  list(GET case 0 target)
  list(GET case 1 header)
  list(GET case 2 expected)
  string(REPLACE "|" ";" includes "${${target}}")
  list(TRANSFORM includes PREPEND -I)
  file(WRITE ${work}/probe.cpp "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only ${includes} ${work}/probe.cpp
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(status EQUAL 0)
    set(found seen)
  elseif(err MATCHES "${header}[^\n]*(No such file|file not found)")
    set(found hidden)
  else()
    string(APPEND failures "${target}: ${header} failed to compile:\n${err}\n")
    continue()
  endif()
  if(NOT found STREQUAL expected)
    string(APPEND failures "${target}: ${header} is ${found}, expected ${expected}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
