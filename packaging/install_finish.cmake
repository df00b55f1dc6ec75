# The last install step (see CMakeLists.txt): runs with the prefix of this
# installation and honours DESTDIR.
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(stage "$ENV{DESTDIR}")

# The system configuration folder of the prefix, as the file system
# hierarchy has it: /etc for /usr, /etc/opt/NAME for /opt/NAME, else PREFIX/etc.
if(prefix STREQUAL "/usr" OR prefix STREQUAL "/")
  set(sysconf "/etc")
elseif(prefix MATCHES "^/opt/")
  set(sysconf "/etc${prefix}")
else()
  set(sysconf "${prefix}/etc")
endif()

# Relative to the program directory, so that a copy staged below DESTDIR
# keeps to its stage.
file(RELATIVE_PATH config "${prefix}/${KV_INSTALL_DIR}" "${sysconf}/kelvane")
message(STATUS "Installing: ${stage}${prefix}/${KV_INSTALL_DIR}/installed.ini")
file(WRITE "${stage}${prefix}/${KV_INSTALL_DIR}/installed.ini"
     "; Written by the installation: this program directory is an installed copy.\n"
     "; It is never written to; users' data live in their own folders and the\n"
     "; settings of this computer in the folder named below (relative to here).\n"
     "[installation]\n"
     "config=${config}\n")

file(MAKE_DIRECTORY "${stage}${prefix}/bin")
foreach(command IN LISTS KV_COMMANDS)
  message(STATUS "Installing: ${stage}${prefix}/bin/${command}")
  file(REMOVE "${stage}${prefix}/bin/${command}")
  file(CREATE_LINK "../${KV_INSTALL_DIR}/${command}" "${stage}${prefix}/bin/${command}" SYMBOLIC)
endforeach()

file(READ "${KV_UNIT_TEMPLATE}" unit)
string(REPLACE "@BINDIR@" "${prefix}/bin" unit "${unit}")
string(REPLACE "@SYSCONFDIR@" "${sysconf}" unit "${unit}")
set(unit_dir "${stage}${prefix}/lib/systemd/system")
file(MAKE_DIRECTORY "${unit_dir}")
message(STATUS "Installing: ${unit_dir}/kelvane-auto.service")
file(WRITE "${unit_dir}/kelvane-auto.service" "${unit}")
