# The Debian package ("cpack -G DEB" in a build directory, or
# scripts/package.sh): the install of QsInstall.cmake with the prefix /usr,
# staged through DESTDIR so that the /etc and /var paths land in the
# package. Library dependencies come from dpkg-shlibdeps. The maintainer
# scripts (dist/debian) create the service's user and give it its
# directories; nothing is enabled or started.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME queueserver)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "QueueServer maintainers <queueserver@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stored-procedure queue of the game platform")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# With DESTDIR staging the install runs with this prefix.
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "odbc-mariadb, logrotate")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${CMAKE_SOURCE_DIR}/dist/debian/postinst;${CMAKE_SOURCE_DIR}/dist/debian/prerm;${CMAKE_SOURCE_DIR}/dist/debian/conffiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
