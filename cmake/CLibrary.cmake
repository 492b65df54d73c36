# The C library that the release binary carries, linked statically: musl
# where musl-tools is installed, glibc otherwise, chosen when the build is
# configured. musl's start does none of glibc's static start-up work
# (tunables, IRELATIVE relocations, thread set-up), which is most of the
# cost of a short listing.
#
# Only the vorlix target is built against musl. The layer libraries stay on
# the compiler's own C library, since GoogleTest needs glibc; the sanitizer
# and fuzz builds need the dynamic runtimes of their own.
#
# Either way the binary is linked without the default libraries, with the C
# library and libgcc named one by one: any use of the C++ library is then a
# link error, so the binary holds none of it by construction.

option(VORLIX_MUSL "Link the release binary against musl where musl-tools is installed" ON)
set(vorlix_c_library glibc)
if(VORLIX_MUSL AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT VORLIX_SANITIZE AND NOT VORLIX_FUZZ)
  # The folders that musl-tools installs: its static library with its start
  # files, and its headers.
  find_path(VORLIX_MUSL_LIBRARY_FOLDER NAMES libc.a Scrt1.o crti.o crtn.o
    PATHS /usr/lib/${CMAKE_SYSTEM_PROCESSOR}-linux-musl /usr/lib/musl/lib /usr/local/musl/lib
    NO_DEFAULT_PATH
    DOC "musl's library folder (musl-tools); the release binary links against musl when it is found")
  find_path(VORLIX_MUSL_HEADER_FOLDER NAMES stdio.h
    PATHS /usr/include/${CMAKE_SYSTEM_PROCESSOR}-linux-musl /usr/lib/musl/include /usr/local/musl/include
    NO_DEFAULT_PATH
    DOC "musl's header folder (musl-tools)")
  if(VORLIX_MUSL_LIBRARY_FOLDER AND VORLIX_MUSL_HEADER_FOLDER)
    set(vorlix_c_library musl)
  endif()
endif()
message(STATUS "The release binary links statically against ${vorlix_c_library}")

# The name and version of the chosen C library, as the version screen shows
# them: musl's version is known only to the package manager, glibc's to ldd.
function(vorlix_c_library_version out)
  set(version "")
  if(vorlix_c_library STREQUAL "musl")
    execute_process(COMMAND dpkg-query -W -f=\${Version} musl-dev
      OUTPUT_VARIABLE package_version ERROR_QUIET RESULT_VARIABLE result TIMEOUT 10)
    # The Debian revision behind the last "-" is the package's, not musl's.
    if(result EQUAL 0 AND package_version MATCHES "^([0-9][0-9.]*)")
      set(version "${CMAKE_MATCH_1}")
    endif()
  else()
    vorlix_first_output_line(ldd_line 10 ldd --version)
    if(ldd_line MATCHES "GLIBC.* ([0-9]+\\.[0-9]+)$")
      set(version "${CMAKE_MATCH_1}")
    endif()
  endif()
  if(version STREQUAL "")
    set(version "${vorlix_build_env_unknown}")
  endif()
  set(${out} "${vorlix_c_library} ${version}" PARENT_SCOPE)
endfunction()

# The path of one of the compiler's own files, as its driver finds it.
function(vorlix_compiler_file out name)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# Builds and links the target against the chosen C library.
function(vorlix_link_c_library target)
  if(VORLIX_SANITIZE)
    return()
  endif()
  if(vorlix_c_library STREQUAL "musl")
    # musl's headers take the place of glibc's; libstdc++'s header-only parts
    # still come from the compiler, its two header folders named outright
    # (as include directories CMake would drop them as implicit ones).
    set(cxx_header_folders "")
    foreach(folder IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
      if(folder MATCHES "/c\\+\\+/[0-9]+$")
        list(APPEND cxx_header_folders "SHELL:-isystem ${folder}")
      endif()
    endforeach()
    # Behind them musl's headers, then the compiler's own (stddef.h and the like).
    vorlix_compiler_file(compiler_headers include)
    # libstdc++'s os_defines.h asks a glibc-only macro; under musl no glibc
    # version is there to be asked for.
    target_compile_options(${target} PRIVATE -nostdinc ${cxx_header_folders}
      "SHELL:-isystem ${VORLIX_MUSL_HEADER_FOLDER}" "SHELL:-isystem ${compiler_headers}"
      "-D__GLIBC_PREREQ(major,minor)=0")
    # musl's start files and the compiler's around the program, in the order
    # the linker needs them: the first ones before every object, the last
    # ones behind every library. No build-id note: the version screen names
    # the build, and the note is one more part to map at every start.
    vorlix_compiler_file(compiler_begin crtbeginS.o)
    vorlix_compiler_file(compiler_end crtendS.o)
    set(musl "${VORLIX_MUSL_LIBRARY_FOLDER}")
    target_link_options(${target} PRIVATE -static -nostdlib -Wl,--build-id=none "-L${musl}"
      "${musl}/Scrt1.o" "${musl}/crti.o" "${compiler_begin}")
    target_link_libraries(${target} PRIVATE c gcc "${compiler_end}" "${musl}/crtn.o")
    # No page of its own for the relocation-read-only part, which musl's
    # static start never protects: a page fault less at every start. Code
    # keeps its own mapping, apart from the headers and read-only data, so
    # that no data is executable.
    target_link_options(${target} PRIVATE -Wl,-z,norelro)
  else()
    target_link_options(${target} PRIVATE -static -nodefaultlibs)
    target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,c,gcc,gcc_eh>")
  endif()
  # The link map names every archive member the link took, for the check
  # that the start-up stays lean.
  target_link_options(${target} PRIVATE "-Wl,-Map=$<TARGET_FILE:${target}>.map")
endfunction()
