# Install-time rules for the files that live outside the prefix on a real
# system. Included by cmake --install and cpack, which set
# CMAKE_INSTALL_PREFIX and DESTDIR (file(INSTALL) adds DESTDIR by itself).
# packaging/CMakeLists.txt sets dorvane_system_paths, dorvane_source_dir,
# dorvane_work_dir, dorvane_ini_dir and dorvane_unit_dir before it includes
# this file.
#
# System paths are used when DORVANE_SYSTEM_PATHS is ON, or when it is AUTO
# and the prefix is /usr or /usr/local: the log rules in /etc/dorvaneserver,
# the units in systemd's unit folder (dorvane_unit_dir: /lib/systemd/system
# on Debian 12), the default settings in /opt/dorvaneserver and the log
# directory /var/log/dorvaneserver. Otherwise
# the rules and units go under the prefix (<prefix>/etc/dorvaneserver,
# <prefix>/lib/systemd/system) and nothing is written to /opt or /var: the
# main unit then reads its settings from <prefix>/etc/dorvaneserver/dorvane.ini
# (--ini), where DefaultConfig copies the sample.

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

# The folder of the log rules (and, outside the system paths, of the main
# unit's settings).
function(dorvane_etc_dir system out)
  if(system)
    set(${out} /etc/dorvaneserver PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/etc/dorvaneserver" PARENT_SCOPE)
  endif()
endfunction()

# Writes one unit with the shared service settings pasted in, the daemon
# under this prefix and the rules folder etc_dir, and installs it. Outside
# the system paths the main unit names its INI file in etc_dir, since the
# daemon's default /opt/dorvaneserver/dorvane.ini is not installed there.
function(dorvane_install_unit name etc_dir unit_dir system)
  file(READ "${dorvane_source_dir}/systemd/${name}" unit)
  file(READ "${dorvane_source_dir}/systemd/service-common.conf" common)
  string(REPLACE "@DORVANE_SERVICE_COMMON@" "${common}" unit "${unit}")
  if(NOT system)
    string(REPLACE "/opt/dorvaneserver/dorvane.ini" "/etc/dorvaneserver/dorvane.ini" unit "${unit}")
    string(REPLACE "ExecStart=/usr/bin/dorvaneserviced\n"
                   "ExecStart=/usr/bin/dorvaneserviced --ini /etc/dorvaneserver/dorvane.ini\n" unit
                   "${unit}")
  endif()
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
  dorvane_etc_dir(${system} etc_dir)
  if(system)
    set(unit_dir "${dorvane_unit_dir}")
  else()
    set(unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
  endif()
  file(INSTALL "${dorvane_source_dir}/ylog.cfg" DESTINATION "${etc_dir}")
  dorvane_install_unit(dorvaneserviced.service "${etc_dir}" "${unit_dir}" ${system})
  dorvane_install_unit(dorvaneserviced@.service "${etc_dir}" "${unit_dir}" ${system})
endfunction()

# Component DefaultConfig: the sample settings as the units' INI file unless
# one is there already (/opt/dorvaneserver, or <prefix>/etc/dorvaneserver
# outside the system paths), and the log directory (system paths only).
function(dorvane_install_default_config)
  dorvane_uses_system_paths(system)
  if(system)
    file(MAKE_DIRECTORY "$ENV{DESTDIR}/var/log/dorvaneserver")
    set(ini_dir "${dorvane_ini_dir}")
  else()
    message(STATUS "Skipping ${dorvane_ini_dir} and /var/log/dorvaneserver: "
                   "not a system prefix (DORVANE_SYSTEM_PATHS=ON writes them)")
    dorvane_etc_dir(${system} ini_dir)
  endif()
  set(ini "$ENV{DESTDIR}${ini_dir}/dorvane.ini")
  if(EXISTS "${ini}")
    message(STATUS "Keeping: ${ini}")
  else()
    file(INSTALL "${dorvane_source_dir}/dorvane.ini" DESTINATION "${ini_dir}")
  endif()
endfunction()
