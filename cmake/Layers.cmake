# The layers, each a library that uses only those below it; the tests link
# them over a double of the platform layer. The sources of each layer are
# named once, for those libraries and for the release binary, which compiles
# them itself against the C library chosen for it, with the POSIX platform.
set(vorlix_runtime_sources
  src/runtime/format.cpp
  src/runtime/program_end.cpp
  src/runtime/startup.cpp
  src/runtime/stream.cpp
  src/runtime/stream_open_close.cpp
  src/runtime/user_break.cpp)
set(vorlix_fileaccess_sources
  src/fileaccess/break_came.cpp
  src/fileaccess/copy_lines.cpp
  src/fileaccess/measure_lines.cpp
  src/fileaccess/open_for_append.cpp
  src/fileaccess/open_for_read.cpp
  src/fileaccess/open_for_write.cpp
  src/fileaccess/open_once.cpp)
set(vorlix_transfer_sources
  src/transfer/buffers.cpp
  src/transfer/complaints.cpp
  src/transfer/locks.cpp
  src/transfer/move_lines.cpp
  src/transfer/moved_part.cpp
  src/transfer/open_files.cpp
  src/transfer/protocol.cpp
  src/transfer/record.cpp
  src/transfer/record_format.cpp
  src/transfer/recovery.cpp
  src/transfer/removal.cpp
  src/transfer/rewrite.cpp
  src/transfer/staging.cpp)
# The files below the transfer that only the transfer calls: they lie apart
# with its code.
set(vorlix_apart_sources_below
  src/fileaccess/measure_lines.cpp
  src/fileaccess/open_for_append.cpp
  src/fileaccess/open_for_write.cpp
  src/platform/posix_journal.cpp
  src/platform/posix_locks.cpp
  src/platform/posix_rights.cpp
  src/platform/posix_walk.cpp
  src/platform/posix_watch.cpp)
# The transfer's own calls in the POSIX files that the listing shares: they
# lie apart too, taken by their names.
set(vorlix_apart_calls
  dos::CloneRange
  dos::CopyRange
  dos::DropCachedPages
  dos::ExamineFile
  dos::FileSizeLimit
  dos::FileSystemOf
  dos::Microseconds
  dos::RandomBytes
  dos::ReadAt
  dos::ReserveSpace
  dos::SetFileSize
  dos::Sleep
  dos::StartTransferSignals
  dos::SyncFile
  dos::TakeMemory
  dos::WriteAt
  dos::WriteOnce
  dos::posix::examine
  dos::posix::shared_file_system)
set(vorlix_front_sources
  src/front/command_form.cpp
  src/front/listing_form.cpp
  src/front/main.cpp
  src/front/print.cpp
  src/front/transfer_form.cpp
  src/front/usage_screen.cpp
  src/front/version_screen.cpp
  src/front/version_tag.cpp)
set(vorlix_platform_posix_sources
  src/platform/posix_apart.cpp
  src/platform/posix_errors.cpp
  src/platform/posix_files.cpp
  src/platform/posix_journal.cpp
  src/platform/posix_locks.cpp
  src/platform/posix_process.cpp
  src/platform/posix_rights.cpp
  src/platform/posix_status.cpp
  src/platform/posix_walk.cpp
  src/platform/posix_watch.cpp)

add_library(vorlix_runtime STATIC ${vorlix_runtime_sources})
target_include_directories(vorlix_runtime PUBLIC ${PROJECT_SOURCE_DIR}/src)

add_library(vorlix_fileaccess STATIC ${vorlix_fileaccess_sources})
target_link_libraries(vorlix_fileaccess PUBLIC vorlix_runtime)

# The durable transfer, between the forms and the file access.
add_library(vorlix_transfer STATIC ${vorlix_transfer_sources})
target_link_libraries(vorlix_transfer PUBLIC vorlix_fileaccess vorlix_runtime)

add_library(vorlix_front STATIC ${vorlix_front_sources})
target_link_libraries(vorlix_front PUBLIC vorlix_transfer vorlix_fileaccess vorlix_runtime)
# The version screen names the tools and the machine of this build, and the
# C library the release binary carries, which is chosen first.
include(${CMAKE_CURRENT_LIST_DIR}/CLibrary.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/BuildEnvironment.cmake)
vorlix_c_library_version(vorlix_c_library_named)
vorlix_write_build_environment(${PROJECT_BINARY_DIR}/generated/build_environment.h "${vorlix_c_library_named}")
target_include_directories(vorlix_front PRIVATE ${PROJECT_BINARY_DIR}/generated)

add_executable(vorlix src/front/process_entry.cpp ${vorlix_front_sources} ${vorlix_transfer_sources} ${vorlix_fileaccess_sources}
  ${vorlix_runtime_sources} ${vorlix_platform_posix_sources})
target_include_directories(vorlix PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
vorlix_link_c_library(vorlix)

# The product links only what it uses and is optimised across its layers:
# each function and object in a section of its own, so that the linker drops
# what nothing reaches, and link-time optimisation where the compiler has it.
# A release is optimised for size: a short listing runs a few thousand
# instructions, and its start pays for every page the binary maps. The
# sanitizer build keeps its own instrumented, dynamic link.
if(NOT VORLIX_SANITIZE)
  # Compiled and, for link-time optimisation, linked so.
  # Nothing throws and nothing unwinds: no tables for it, a page less to
  # map; and code for its fixed address, whose addresses take fewer bytes.
  set(vorlix_release_options -Os -fno-pie -no-pie -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables)
  target_compile_options(vorlix PRIVATE "$<$<CONFIG:Release>:${vorlix_release_options}>")
  target_link_options(vorlix PRIVATE "$<$<CONFIG:Release>:${vorlix_release_options}>")
  include(CheckIPOSupported)
  check_ipo_supported(RESULT vorlix_ipo_supported LANGUAGES CXX)
  if(vorlix_ipo_supported)
    set_property(TARGET vorlix PROPERTY INTERPROCEDURAL_OPTIMIZATION_RELEASE ON)
  endif()
  # So also at the link, for the objects that link-time optimisation makes.
  target_compile_options(vorlix PRIVATE -ffunction-sections -fdata-sections)
  target_link_options(vorlix PRIVATE -ffunction-sections -fdata-sections -Wl,--gc-sections)
  # The transfer's code and data lie apart from what every start maps, and
  # the transfer form maps them itself (cmake/transfer_apart.ld.in). The
  # linker takes them by the object files they come from, which therefore
  # skip link-time optimisation: it would merge them into objects of its
  # own with the rest.
  set(vorlix_apart_sources ${vorlix_transfer_sources} ${vorlix_apart_sources_below})
  set_source_files_properties(${vorlix_apart_sources} TARGET_DIRECTORY vorlix PROPERTIES COMPILE_OPTIONS -fno-lto)
  foreach(part text rodata bss)
    set(vorlix_apart_${part} "")
  endforeach()
  foreach(source IN LISTS vorlix_apart_sources)
    string(APPEND vorlix_apart_text "    */${source}.o(.text .text.*)\n")
    string(APPEND vorlix_apart_rodata "    */${source}.o(.rodata .rodata.*)\n")
    string(APPEND vorlix_apart_bss "    */${source}.o(.bss .bss.* COMMON)\n")
  endforeach()
  # A call's code by its section, named by the mangled name, which a clone
  # of link-time optimisation extends.
  foreach(call IN LISTS vorlix_apart_calls)
    string(REPLACE "::" ";" names "${call}")
    set(mangled "_ZN")
    foreach(name IN LISTS names)
      string(LENGTH "${name}" length)
      string(APPEND mangled "${length}${name}")
    endforeach()
    string(APPEND vorlix_apart_text "    *(.text.${mangled}E*)\n")
  endforeach()
  set(vorlix_apart_script ${PROJECT_BINARY_DIR}/generated/transfer_apart.ld)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/transfer_apart.ld.in ${vorlix_apart_script} @ONLY)
  target_link_options(vorlix PRIVATE "-Wl,-T,${vorlix_apart_script}")
  set_property(TARGET vorlix APPEND PROPERTY LINK_DEPENDS ${vorlix_apart_script})
endif()
