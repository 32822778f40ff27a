# Installs the Runtime and DefaultConfig components of BUILD_DIR into a
# scratch DESTDIR, once for a prefix of an operator's own and once for /usr,
# and checks where the files that live outside the prefix went: under the
# prefix for the first, to /etc, systemd's unit folder, /opt and /var for
# /usr.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/run_command.cmake)
set(work ${BUILD_DIR}/runtime-install-test)

# Installs both components for the prefix into a fresh DESTDIR and leaves
# every installed path, relative to DESTDIR, in `installed`.
function(install_for prefix)
  file(REMOVE_RECURSE ${work})
  set(ENV{DESTDIR} ${work})
  foreach(component Runtime DefaultConfig)
    run(${CMAKE_COMMAND} --install ${BUILD_DIR} --component ${component} --prefix ${prefix})
  endforeach()
  file(GLOB_RECURSE found LIST_DIRECTORIES true RELATIVE ${work} ${work}/*)
  set(installed ${found} PARENT_SCOPE)
endfunction()

function(expect_installed)
  foreach(path ${ARGN})
    if(NOT path IN_LIST installed)
      message(FATAL_ERROR "${path} was not installed; installed: ${installed}")
    endif()
  endforeach()
endfunction()

# The unit names the daemon, its arguments and its rules where they were
# installed.
function(expect_unit_names unit_dir exec_start etc_dir)
  file(READ ${work}/${unit_dir}/dorvaneserviced.service unit)
  foreach(line "ExecStart=${exec_start}\n"
               "Environment=YL_LOGCFG=${etc_dir}/dorvaneserver/ylog.cfg\n")
    string(FIND "${unit}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the unit lacks '${line}':\n${unit}")
    endif()
  endforeach()
endfunction()

set(own /home/operator/dorvane)
install_for(${own})
foreach(path ${installed})
  if(path MATCHES "^(etc|lib|opt|var)(/|$)")
    message(FATAL_ERROR "the prefix ${own} wrote /${path}")
  endif()
endforeach()
expect_installed(home/operator/dorvane/etc/dorvaneserver/ylog.cfg
                 home/operator/dorvane/lib/dorvaneserviced/libdorvaneLight.so
                 home/operator/dorvane/lib/systemd/system/dorvaneserviced@.service)
# Outside the system paths the unit names the INI file DefaultConfig wrote.
expect_installed(home/operator/dorvane/etc/dorvaneserver/dorvane.ini)
expect_unit_names(${own}/lib/systemd/system
                  "${own}/bin/dorvaneserviced --ini ${own}/etc/dorvaneserver/dorvane.ini" ${own}/etc)

# For /usr the units go to systemd's folder (UNIT_DIR, from systemd.pc).
string(REGEX REPLACE "^/" "" unit_dir "${UNIT_DIR}")
install_for(/usr)
expect_installed(etc/dorvaneserver/ylog.cfg ${unit_dir}/dorvaneserviced.service
                 ${unit_dir}/dorvaneserviced@.service opt/dorvaneserver/dorvane.ini
                 var/log/dorvaneserver usr/lib/dorvaneserviced/libdorvaneLight.so
                 usr/lib/sysctl.d/dorvaneserviced.conf)
expect_unit_names(${unit_dir} /usr/bin/dorvaneserviced /etc)
