# Compiles guarded_counter.cpp with the build's own compiler, warning flags
# and include folders: as it is it must compile, and with each lock taken
# out it must fail on the lock annotations, naming what went unguarded.
#   cmake -DCXX=<compiler> -DFLAGS=<flag|...> -DINCLUDES=<dir|...>
#         -DSOURCE=<file> -P threadsafety_test.cmake
string(REPLACE "|" ";" flags "${FLAGS}")
string(REPLACE "|" ";" includes "${INCLUDES}")
list(TRANSFORM includes PREPEND -I)

# compile(<define or empty>): leaves the status and diagnostics in the
# caller's `status` and `diagnostics`.
function(compile define)
  set(command ${CXX} -std=c++17 -fsyntax-only ${flags} ${includes})
  if(define)
    list(APPEND command -D${define})
  endif()
  execute_process(COMMAND ${command} ${SOURCE} RESULT_VARIABLE result
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(status ${result} PARENT_SCOPE)
  set(diagnostics "${out}${err}" PARENT_SCOPE)
endfunction()

compile("")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the counter with every lock failed to compile:\n${diagnostics}")
endif()

# Each lock taken out, and the diagnostic it must give.
set(cases
  "DORVANE_DROP_WRITE_LOCK=writing variable 'value_' requires holding mutex 'mutex_' exclusively"
  "DORVANE_DROP_READ_LOCK=reading variable 'value_' requires holding mutex 'mutex_'"
  "DORVANE_DROP_UNLOCK=mutex 'mutex_' is still held at the end of function")
foreach(case ${cases})
  string(FIND "${case}" "=" at)
  string(SUBSTRING "${case}" 0 ${at} define)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${case}" ${at} -1 expected)
  compile(${define})
  if(status EQUAL 0)
    message(FATAL_ERROR "${define}: the counter compiled without its lock")
  endif()
  string(FIND "${diagnostics}" "${expected}" found)
  if(found EQUAL -1 OR NOT diagnostics MATCHES "-Wthread-safety")
    message(FATAL_ERROR "${define}: expected '${expected}' from -Wthread-safety, got:\n${diagnostics}")
  endif()
endforeach()
