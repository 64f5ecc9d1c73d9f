# Run by `cmake --install` (and by CPack): the units, the sysusers file and the bus policy, in the
# places the system reads them for the prefix in force. KP_PACKAGING_DIR and KP_PACKAGING_BINARY_DIR
# are set by packaging/CMakeLists.txt.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  # The package: where Debian 12's own packages put them.
  set(unit_dir /lib/systemd/system)
  set(sysusers_dir /usr/lib/sysusers.d)
  set(bus_dir /usr/share/dbus-1/system.d)
else()
  # The bus reads no policy under /usr/local, systemd no unit: the administrator's places.
  set(unit_dir /etc/systemd/system)
  set(sysusers_dir /etc/sysusers.d)
  set(bus_dir /etc/dbus-1/system.d)
endif()

file(READ ${KP_PACKAGING_DIR}/KestrelpointSrv.service unit)
string(REPLACE "ExecStart=/usr/sbin/KestrelpointSrv" "ExecStart=${CMAKE_INSTALL_PREFIX}/sbin/KestrelpointSrv"
  unit "${unit}")
# One folder per prefix: `make install` and a package build may run at the same time.
string(MAKE_C_IDENTIFIER "${CMAKE_INSTALL_PREFIX}" prefix_id)
set(unit_copy ${KP_PACKAGING_BINARY_DIR}/units/${prefix_id}/KestrelpointSrv.service)
file(WRITE ${unit_copy} "${unit}")
file(INSTALL ${unit_copy} ${KP_PACKAGING_DIR}/KestrelpointSrv.socket
  DESTINATION ${unit_dir} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL ${KP_PACKAGING_DIR}/kestrelpoint.sysusers
  DESTINATION ${sysusers_dir} RENAME kestrelpoint.conf
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL ${KP_PACKAGING_DIR}/dbus/org.kestrelpoint.Store.conf
  DESTINATION ${bus_dir} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
