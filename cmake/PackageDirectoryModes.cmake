# Run by CPack once it has installed the package's files into its staging
# folder, before it packs them (CPACK_PRE_BUILD_SCRIPTS). The installation
# asks for directories 0755, but makes them through the builder's umask, so
# that under 077 the package would carry /usr/share/doc/vorlix 0700; they are
# set 0755 here, as the package's files already have their modes set.
file(GLOB_RECURSE vorlix_staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(staged IN LISTS vorlix_staged)
  if(IS_DIRECTORY ${staged} AND NOT IS_SYMLINK ${staged})
    file(CHMOD ${staged} DIRECTORY_PERMISSIONS ${CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
  endif()
endforeach()
