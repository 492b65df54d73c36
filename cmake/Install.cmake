# What an installation holds: the program and its manual page. CPack makes a
# Debian package of the same (cpack -G DEB in the build directory).
include(GNUInstallDirs)
install(TARGETS vorlix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES doc/vorlix.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME vorlix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vorlix")
set(CPACK_PACKAGE_CONTACT "Vorlix maintainers <maintainers@vorlix.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lists the first lines of text files and moves lines between files")
set(CPACK_PACKAGE_DESCRIPTION "Vorlix is a small tool of a bulletin-board system. It prints the first ten
lines of each file it is given, each behind a title line when there are
several, and moves the first thousand lines of one file onto the end of
another without losing a line. Its texts are German.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vorlix maintainers <maintainers@vorlix.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES TRUE)
include(CPack)
