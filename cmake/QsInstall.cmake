# What "cmake --install" puts where, relative to the install prefix (absolute
# paths are taken as they are):
#   QS_INSTALL_SERVICE_DIR   the service's own directory: QueueServer and
#                            QueueServer.cfg.example; the service reads
#                            QueueServer.cfg and writes log/ and spool/ there
#   bin/                     queue-cli
#   QS_INSTALL_SYSTEMD_DIR   queueserver.service
#   share/queueserver/       queueserver.logrotate (for /etc/logrotate.d),
#                            grafana/queueserver.json (a dashboard) and
#                            prometheus/queueserver-rules.yml (alert rules)
#
# With the prefix /usr (the Debian package, "scripts/package.sh") the
# layout is the system's instead: the example configuration in
# /etc/queueserver, the logrotate file in /etc/logrotate.d, and in the
# service directory the links QueueServer.cfg -> /etc/queueserver/
# QueueServer.cfg, log -> /var/log/queueserver, spool -> /var/spool/
# queueserver (the directories are made empty; the package's postinst gives
# them to the service's user).
#
# The unit and the logrotate example name these paths; they are written when
# installing, so that "cmake --install --prefix" and DESTDIR give the paths
# of the install, not of the build.
include(GNUInstallDirs)
set(QS_INSTALL_SERVICE_DIR "lib/queueserver" CACHE STRING
    "Directory of the installed service, its configuration and its log")
set(QS_INSTALL_SYSTEMD_DIR "lib/systemd/system" CACHE STRING
    "Directory of the installed systemd unit")

install(TARGETS QueueServer RUNTIME DESTINATION ${QS_INSTALL_SERVICE_DIR})
install(TARGETS queue-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/dist/grafana/queueserver.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/queueserver/grafana)
install(FILES ${CMAKE_SOURCE_DIR}/dist/prometheus/queueserver-rules.yml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/queueserver/prometheus)

# The generated files of each install go to a directory of their own (by
# prefix and DESTDIR), so that installs of one build with different prefixes
# may run at the same time.
install(CODE "
  set(QS_SERVICE_DIR \"${QS_INSTALL_SERVICE_DIR}\")
  if(NOT IS_ABSOLUTE \"\${QS_SERVICE_DIR}\")
    set(QS_SERVICE_DIR \"\${CMAKE_INSTALL_PREFIX}/\${QS_SERVICE_DIR}\")
  endif()
  set(_qs_unit_dir \"${QS_INSTALL_SYSTEMD_DIR}\")
  if(NOT IS_ABSOLUTE \"\${_qs_unit_dir}\")
    set(_qs_unit_dir \"\${CMAKE_INSTALL_PREFIX}/\${_qs_unit_dir}\")
  endif()
  set(_qs_stage \"\$ENV{DESTDIR}\")
  string(MD5 _qs_key \"\${CMAKE_INSTALL_PREFIX}|\${_qs_stage}\")
  set(_qs_dist \"${CMAKE_BINARY_DIR}/dist/\${_qs_key}\")
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(QS_LOG_DIR /var/log/queueserver)
    set(QS_SPOOL_DIR /var/spool/queueserver)
    set(_qs_cfg_dir /etc/queueserver)
    set(_qs_rotate_dir /etc/logrotate.d)
    set(_qs_rotate_name queueserver)
  else()
    set(QS_LOG_DIR \"\${QS_SERVICE_DIR}/log\")
    set(QS_SPOOL_DIR \"\${QS_SERVICE_DIR}/spool\")
    set(_qs_cfg_dir \"\${QS_SERVICE_DIR}\")
    set(_qs_rotate_dir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/queueserver\")
    set(_qs_rotate_name queueserver.logrotate)
  endif()
  set(QS_CONFIG_FILE \"\${_qs_cfg_dir}/QueueServer.cfg\")
  configure_file(\"${CMAKE_SOURCE_DIR}/dist/queueserver.service.in\"
                 \"\${_qs_dist}/queueserver.service\" @ONLY)
  configure_file(\"${CMAKE_SOURCE_DIR}/dist/queueserver.logrotate.in\"
                 \"\${_qs_dist}/\${_qs_rotate_name}\" @ONLY)
  file(INSTALL DESTINATION \"\${_qs_cfg_dir}\" TYPE FILE
       FILES \"${CMAKE_SOURCE_DIR}/QueueServer.cfg.example\")
  file(INSTALL DESTINATION \"\${_qs_rotate_dir}\" TYPE FILE
       FILES \"\${_qs_dist}/\${_qs_rotate_name}\")
  file(INSTALL DESTINATION \"\${_qs_unit_dir}\" TYPE FILE
       FILES \"\${_qs_dist}/queueserver.service\")
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    file(MAKE_DIRECTORY \"\${_qs_stage}\${QS_LOG_DIR}\" \"\${_qs_stage}\${QS_SPOOL_DIR}\")
    file(MAKE_DIRECTORY \"\${_qs_stage}\${QS_SERVICE_DIR}\")
    file(CREATE_LINK \"\${_qs_cfg_dir}/QueueServer.cfg\"
         \"\${_qs_stage}\${QS_SERVICE_DIR}/QueueServer.cfg\" SYMBOLIC)
    file(CREATE_LINK \"\${QS_LOG_DIR}\" \"\${_qs_stage}\${QS_SERVICE_DIR}/log\" SYMBOLIC)
    file(CREATE_LINK \"\${QS_SPOOL_DIR}\" \"\${_qs_stage}\${QS_SERVICE_DIR}/spool\" SYMBOLIC)
  endif()
  file(REMOVE_RECURSE \"\${_qs_dist}\")
")

include(cmake/QsPackage.cmake)
