# What "cmake --install" puts where, relative to the install prefix (absolute
# paths are taken as they are):
#   QS_INSTALL_SERVICE_DIR   the service's own directory: QueueServer and
#                            QueueServer.cfg.example; the service reads
#                            QueueServer.cfg and writes log/ there
#   bin/                     queue-cli
#   QS_INSTALL_SYSTEMD_DIR   queueserver.service
#   share/queueserver/       queueserver.logrotate (for /etc/logrotate.d)
# The unit and the logrotate example name the service's directory; they are
# written when installing, so that "cmake --install --prefix" and DESTDIR
# give the paths of the install, not of the build.
include(GNUInstallDirs)
set(QS_INSTALL_SERVICE_DIR "lib/queueserver" CACHE STRING
    "Directory of the installed service, its configuration and its log")
set(QS_INSTALL_SYSTEMD_DIR "lib/systemd/system" CACHE STRING
    "Directory of the installed systemd unit")

install(TARGETS QueueServer RUNTIME DESTINATION ${QS_INSTALL_SERVICE_DIR})
install(TARGETS queue-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/QueueServer.cfg.example DESTINATION ${QS_INSTALL_SERVICE_DIR})

set(_qs_dist ${CMAKE_BINARY_DIR}/dist)
install(CODE "
  set(QS_SERVICE_DIR \"${QS_INSTALL_SERVICE_DIR}\")
  if(NOT IS_ABSOLUTE \"\${QS_SERVICE_DIR}\")
    set(QS_SERVICE_DIR \"\${CMAKE_INSTALL_PREFIX}/\${QS_SERVICE_DIR}\")
  endif()
  configure_file(\"${CMAKE_SOURCE_DIR}/dist/queueserver.service.in\"
                 \"${_qs_dist}/queueserver.service\" @ONLY)
  configure_file(\"${CMAKE_SOURCE_DIR}/dist/queueserver.logrotate.in\"
                 \"${_qs_dist}/queueserver.logrotate\" @ONLY)
")
install(FILES ${_qs_dist}/queueserver.service DESTINATION ${QS_INSTALL_SYSTEMD_DIR})
install(FILES ${_qs_dist}/queueserver.logrotate DESTINATION ${CMAKE_INSTALL_DATADIR}/queueserver)
