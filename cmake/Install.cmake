# What an installation holds: the stripped program, its manual page, its
# copyright and changelog, and the documents a user reads (what the transfer
# promises, its messages, queues shared between machines). CPack makes a Debian package of the same (cpack -G
# DEB in the build directory), with a lintian override for the static link,
# which only the package carries: lintian reads it from there alone.
include(GNUInstallDirs)

# Debian wants the manual page and the changelog compressed at the highest
# level, without a name or a time stamp in the header, so that two builds of
# one commit give the same bytes.
find_program(VORLIX_GZIP gzip REQUIRED)
set(vorlix_compressed_documents "")
function(vorlix_compress source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "\"$1\" -9n -c \"$2\" >\"$3\"" sh ${VORLIX_GZIP} ${source} ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${source}"
    VERBATIM)
  set(vorlix_compressed_documents ${vorlix_compressed_documents} ${output} PARENT_SCOPE)
endfunction()
# The English page where a Debian system looks first, the German one under de.
set(vorlix_manual_page ${PROJECT_BINARY_DIR}/doc/vorlix.1.gz)
set(vorlix_german_manual_page ${PROJECT_BINARY_DIR}/doc/de/vorlix.1.gz)
set(vorlix_changelog ${PROJECT_BINARY_DIR}/doc/changelog.gz)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/doc ${PROJECT_BINARY_DIR}/doc/de)
vorlix_compress(${PROJECT_SOURCE_DIR}/doc/vorlix.en.1 ${vorlix_manual_page})
vorlix_compress(${PROJECT_SOURCE_DIR}/doc/vorlix.1 ${vorlix_german_manual_page})
vorlix_compress(${PROJECT_SOURCE_DIR}/doc/debian/changelog ${vorlix_changelog})
set(vorlix_user_documents "")
foreach(document guarantees messages shared-queues)
  vorlix_compress(${PROJECT_SOURCE_DIR}/doc/${document}.md ${PROJECT_BINARY_DIR}/doc/${document}.md.gz)
  list(APPEND vorlix_user_documents ${PROJECT_BINARY_DIR}/doc/${document}.md.gz)
endforeach()
add_custom_target(vorlix_documents ALL DEPENDS ${vorlix_compressed_documents})

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Stripped as the package's is, also without --strip: nobody debugs an
# installed copy, and strip gives the same bytes for the same binary.
install(CODE "set(CMAKE_INSTALL_DO_STRIP TRUE)")
install(TARGETS vorlix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${vorlix_manual_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${vorlix_german_manual_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/de/man1)
install(FILES doc/examples/vorlix-archiv.service doc/examples/vorlix-archiv.timer DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES doc/debian/copyright ${vorlix_changelog} ${vorlix_user_documents} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES doc/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME vorlix COMPONENT debian_package EXCLUDE_FROM_ALL)

set(vorlix_authors "Die Autoren der Vorlix-Werkzeuge")
set(CPACK_PACKAGE_NAME vorlix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${vorlix_authors}")
# The project has no address of its own yet; .invalid says so plainly.
set(CPACK_PACKAGE_CONTACT "${vorlix_authors} <autoren@vorlix.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lists the first lines of text files and moves lines between files")
set(CPACK_PACKAGE_DESCRIPTION "Vorlix is a small tool of a bulletin-board system. It prints the first ten
lines of each file it is given, each behind a title line when there are
several, and moves the first thousand lines of one file onto the end of
another without losing a line. Its texts are German.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES TRUE)
# The package is the whole installation and the override beside it.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian_package;/")
# The package is the same bytes whatever the builder's umask: its directories
# are 0755, and its own ar members 0644, as its files have their modes set.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageDirectoryModes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageMemberModes.cmake)
include(CPack)
