# The layers, each a library that uses only those below it. The platform
# layer is an object library, so that the product links the POSIX calls and
# the tests link their double in the same place.
add_library(vorlix_runtime STATIC
  src/runtime/dos_calls.cpp
  src/runtime/format.cpp
  src/runtime/program_end.cpp
  src/runtime/startup.cpp
  src/runtime/stream.cpp
  src/runtime/stream_open_close.cpp
  src/runtime/user_break.cpp)
target_include_directories(vorlix_runtime PUBLIC ${PROJECT_SOURCE_DIR}/src)

add_library(vorlix_fileaccess STATIC
  src/fileaccess/copy_lines.cpp
  src/fileaccess/measure_lines.cpp
  src/fileaccess/open_for_read.cpp
  src/fileaccess/open_once.cpp)
target_link_libraries(vorlix_fileaccess PUBLIC vorlix_runtime)

# The durable transfer, between the forms and the file access.
add_library(vorlix_transfer STATIC
  src/transfer/locks.cpp
  src/transfer/move_lines.cpp
  src/transfer/open_files.cpp
  src/transfer/record.cpp
  src/transfer/recovery.cpp
  src/transfer/removal.cpp
  src/transfer/rewrite.cpp
  src/transfer/staging.cpp)
target_link_libraries(vorlix_transfer PUBLIC vorlix_fileaccess vorlix_runtime)

add_library(vorlix_front STATIC
  src/front/command_form.cpp
  src/front/listing_form.cpp
  src/front/main.cpp
  src/front/print.cpp
  src/front/transfer_form.cpp
  src/front/usage_screen.cpp
  src/front/version_screen.cpp
  src/front/version_tag.cpp)
target_link_libraries(vorlix_front PUBLIC vorlix_transfer vorlix_fileaccess vorlix_runtime)
# The version screen names the tools and the machine of this build.
include(${CMAKE_CURRENT_LIST_DIR}/BuildEnvironment.cmake)
vorlix_write_build_environment(${PROJECT_BINARY_DIR}/generated/build_environment.h)
target_include_directories(vorlix_front PRIVATE ${PROJECT_BINARY_DIR}/generated)

add_library(vorlix_platform_posix OBJECT src/platform/posix_dos.cpp)
target_include_directories(vorlix_platform_posix PUBLIC ${PROJECT_SOURCE_DIR}/src)

add_executable(vorlix src/front/process_entry.cpp $<TARGET_OBJECTS:vorlix_platform_posix>)
target_link_libraries(vorlix PRIVATE vorlix_front)
# A static binary starts without the dynamic loader's work, which is most of
# the cost of a short listing; the sanitizers need the dynamic runtime.
if(NOT VORLIX_SANITIZE)
  target_link_options(vorlix PRIVATE -static)
endif()

# The product links only what it uses and is optimised across its layers:
# each function and object in a section of its own, so that the linker drops
# what nothing reaches, and link-time optimisation where the compiler has it.
# The sanitizer build keeps its own instrumented, dynamic link.
if(NOT VORLIX_SANITIZE)
  set(vorlix_product_targets vorlix vorlix_front vorlix_transfer vorlix_fileaccess vorlix_runtime vorlix_platform_posix)
  include(CheckIPOSupported)
  check_ipo_supported(RESULT vorlix_ipo_supported LANGUAGES CXX)
  if(vorlix_ipo_supported)
    set_property(TARGET ${vorlix_product_targets} PROPERTY INTERPROCEDURAL_OPTIMIZATION_RELEASE ON)
  endif()
  foreach(target IN LISTS vorlix_product_targets)
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  endforeach()
  target_link_options(vorlix PRIVATE -Wl,--gc-sections)
endif()
