# Install-time rules for the files that live outside the prefix on a real
# system. Included by cmake --install and cpack, which set
# CMAKE_INSTALL_PREFIX and DESTDIR (file(INSTALL) adds DESTDIR by itself).
# packaging/CMakeLists.txt sets dorvane_system_paths, dorvane_source_dir,
# dorvane_work_dir and dorvane_ini_dir before it includes this file.
#
# System paths are used when DORVANE_SYSTEM_PATHS is ON, or when it is AUTO
# and the prefix is /usr or /usr/local: the log rules in /etc/dorvaneserver,
# the units in /lib/systemd/system, the default settings in
# /opt/dorvaneserver and the log directory /var/log/dorvaneserver. Otherwise
# the rules and units go under the prefix (<prefix>/etc/dorvaneserver,
# <prefix>/lib/systemd/system) and nothing is written to /opt or /var.

function(dorvane_uses_system_paths out)
  if(dorvane_system_paths STREQUAL "AUTO")
    if(CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?/*$")
      set(${out} ON PARENT_SCOPE)
    else()
      set(${out} OFF PARENT_SCOPE)
    endif()
  elseif(dorvane_system_paths)
    set(${out} ON PARENT_SCOPE)
  else()
    set(${out} OFF PARENT_SCOPE)
  endif()
endfunction()

# Writes one unit with the shared service settings pasted in, the daemon
# under this prefix and the rules folder etc_dir, and installs it.
function(dorvane_install_unit name etc_dir unit_dir)
  file(READ "${dorvane_source_dir}/systemd/${name}" unit)
  file(READ "${dorvane_source_dir}/systemd/service-common.conf" common)
  string(REPLACE "@DORVANE_SERVICE_COMMON@" "${common}" unit "${unit}")
  string(REPLACE "/usr/bin/dorvaneserviced" "${CMAKE_INSTALL_PREFIX}/bin/dorvaneserviced" unit
                 "${unit}")
  string(REPLACE "/etc/dorvaneserver" "${etc_dir}" unit "${unit}")
  file(WRITE "${dorvane_work_dir}/${name}" "${unit}")
  file(INSTALL "${dorvane_work_dir}/${name}" DESTINATION "${unit_dir}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

# Component Runtime: the log rules and both units.
function(dorvane_install_runtime_files)
  dorvane_uses_system_paths(system)
  if(system)
    set(etc_dir /etc/dorvaneserver)
    set(unit_dir /lib/systemd/system)
  else()
    set(etc_dir "${CMAKE_INSTALL_PREFIX}/etc/dorvaneserver")
    set(unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
  endif()
  file(INSTALL "${dorvane_source_dir}/ylog.cfg" DESTINATION "${etc_dir}")
  dorvane_install_unit(dorvaneserviced.service "${etc_dir}" "${unit_dir}")
  dorvane_install_unit(dorvaneserviced@.service "${etc_dir}" "${unit_dir}")
endfunction()

# Component DefaultConfig: the log directory, and the sample settings as
# the default INI file unless one is there already. System paths only.
function(dorvane_install_default_config)
  dorvane_uses_system_paths(system)
  if(NOT system)
    message(STATUS "Skipping ${dorvane_ini_dir} and /var/log/dorvaneserver: "
                   "not a system prefix (DORVANE_SYSTEM_PATHS=ON writes them)")
    return()
  endif()
  file(MAKE_DIRECTORY "$ENV{DESTDIR}/var/log/dorvaneserver")
  set(ini "$ENV{DESTDIR}${dorvane_ini_dir}/dorvane.ini")
  if(EXISTS "${ini}")
    message(STATUS "Keeping: ${ini}")
  else()
    file(INSTALL "${dorvane_source_dir}/dorvane.ini" DESTINATION "${dorvane_ini_dir}")
  endif()
endfunction()
