# The build environment that the version screen names: the tools and the
# machine of this very build, read when the build is configured and written
# into a generated header. Each value becomes one line of printable ASCII
# without "%" (the screen's lines must stay single lines of plain text), at
# most 68 characters so that with its label it fits 80 columns, escaped for
# a C++ string literal; what cannot be found reads "unbekannt".

set(vorlix_build_env_max_length 68)
set(vorlix_build_env_unknown "unbekannt")

# Raw text to the body of a C++ string literal.
function(vorlix_build_env_literal out raw)
  # Control bytes, DEL and every byte above ASCII become blanks.
  string(REGEX REPLACE "[^ -~]" " " text "${raw}")
  string(REPLACE "%" " " text "${text}")
  string(REGEX REPLACE "  +" " " text "${text}")
  string(STRIP "${text}" text)
  string(LENGTH "${text}" length)
  if(length GREATER vorlix_build_env_max_length)
    string(SUBSTRING "${text}" 0 ${vorlix_build_env_max_length} text)
    string(STRIP "${text}" text)
  endif()
  if(text STREQUAL "")
    set(text "${vorlix_build_env_unknown}")
  endif()
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  # A "??" would otherwise read as a trigraph to older compilers and warn.
  string(REPLACE "?" "\\?" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The first line that a command prints, or "" when it cannot be run, fails
# or takes longer than the seconds given. Nothing is read from the terminal
# and nothing may hang the build.
function(vorlix_first_output_line out seconds)
  execute_process(COMMAND ${ARGN}
    INPUT_FILE /dev/null
    OUTPUT_VARIABLE output
    ERROR_QUIET
    RESULT_VARIABLE result
    TIMEOUT ${seconds})
  set(line "")
  if(result EQUAL 0)
    string(REGEX MATCH "^[^\n]*" line "${output}")
  endif()
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

# A tool of the compiler's own tool chain ("as", "ld") and its version line.
function(vorlix_tool_version out tool fallback_program)
  set(program "")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-prog-name=${tool}
    OUTPUT_VARIABLE program OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET TIMEOUT 10)
  if(program STREQUAL "")
    set(program "${fallback_program}")
  endif()
  set(line "")
  if(NOT program STREQUAL "")
    vorlix_first_output_line(line 10 "${program}" --version)
  endif()
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

# The editor named by VISUAL or EDITOR, with its version where it tells one.
function(vorlix_editor_version out)
  set(editor "$ENV{VISUAL}")
  if(editor STREQUAL "")
    set(editor "$ENV{EDITOR}")
  endif()
  set(line "")
  separate_arguments(words UNIX_COMMAND "${editor}")
  if(words)
    list(GET words 0 program)
    # An editor that does not know --version would wait; it gets a short time.
    vorlix_first_output_line(line 3 "${program}" --version)
    if(line STREQUAL "")
      get_filename_component(line "${program}" NAME)
    endif()
  endif()
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

# The build program; ninja prints only its number, so its name goes before it.
function(vorlix_build_program_version out)
  vorlix_first_output_line(line 10 "${CMAKE_MAKE_PROGRAM}" --version)
  if(line MATCHES "^[0-9]")
    get_filename_component(name "${CMAKE_MAKE_PROGRAM}" NAME_WE)
    set(line "${name} ${line}")
  endif()
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

# The value of the first "key : value" line of /proc/cpuinfo with that key.
function(vorlix_cpuinfo_value out key)
  set(value "")
  if(EXISTS /proc/cpuinfo)
    file(STRINGS /proc/cpuinfo lines REGEX "^${key}[ \t]*:" LIMIT_COUNT 1)
    if(NOT lines STREQUAL "")
      string(REGEX REPLACE "^[^:]*:[ \t]*" "" value "${lines}")
    endif()
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The machine and five of its parts, in machine and part_1 to part_5.
function(vorlix_machine_parts)
  # The processor: its model as the kernel names it on x86, ARM or PowerPC.
  set(model "")
  foreach(key "model name" "Processor" "cpu model" "cpu")
    if(model STREQUAL "")
      vorlix_cpuinfo_value(model "${key}")
    endif()
  endforeach()
  if(model STREQUAL "")
    cmake_host_system_information(RESULT model QUERY PROCESSOR_DESCRIPTION)
  endif()
  set(machine "${model} (${CMAKE_HOST_SYSTEM_PROCESSOR})")

  cmake_host_system_information(RESULT physical QUERY NUMBER_OF_PHYSICAL_CORES)
  cmake_host_system_information(RESULT logical QUERY NUMBER_OF_LOGICAL_CORES)
  set(cores "${physical} Kerne, ${logical} Threads")

  vorlix_cpuinfo_value(megahertz "cpu MHz")
  string(REGEX REPLACE "\\..*" "" megahertz "${megahertz}")
  if(megahertz STREQUAL "")
    set(clock "Takt: ${vorlix_build_env_unknown}")
  else()
    set(clock "Takt: ${megahertz} MHz")
  endif()

  vorlix_cpuinfo_value(cache "cache size")
  if(cache STREQUAL "")
    set(cache "${vorlix_build_env_unknown}")
  endif()
  set(cache "Cache: ${cache}")

  cmake_host_system_information(RESULT has_fpu QUERY HAS_FPU)
  cmake_host_system_information(RESULT has_sse2 QUERY HAS_SSE2)
  if(has_fpu)
    set(floating "Gleitkomma: FPU")
    if(has_sse2)
      string(APPEND floating ", SSE2")
    endif()
  else()
    set(floating "Gleitkomma: ${vorlix_build_env_unknown}")
  endif()

  cmake_host_system_information(RESULT mebibytes QUERY TOTAL_PHYSICAL_MEMORY)
  if(mebibytes GREATER 0)
    set(memory "Hauptspeicher: ${mebibytes} MiB")
  else()
    set(memory "Hauptspeicher: ${vorlix_build_env_unknown}")
  endif()

  set(machine "${machine}" PARENT_SCOPE)
  set(part_1 "${cores}" PARENT_SCOPE)
  set(part_2 "${clock}" PARENT_SCOPE)
  set(part_3 "${cache}" PARENT_SCOPE)
  set(part_4 "${floating}" PARENT_SCOPE)
  set(part_5 "${memory}" PARENT_SCOPE)
endfunction()

# The kernel, the C library that the static binary carries, the distribution.
function(vorlix_system_components out libc)
  cmake_host_system_information(RESULT distribution QUERY DISTRIB_PRETTY_NAME)
  set(components "${CMAKE_HOST_SYSTEM_NAME} ${CMAKE_HOST_SYSTEM_VERSION}, ${libc}")
  if(NOT distribution STREQUAL "")
    string(APPEND components ", ${distribution}")
  endif()
  set(${out} "${components}" PARENT_SCOPE)
endfunction()

# Reads the build environment and writes the header to header_path; c_library
# names the C library the binary carries and its version.
function(vorlix_write_build_environment header_path c_library)
  vorlix_first_output_line(compiler 10 "${CMAKE_CXX_COMPILER}" --version)
  if(compiler STREQUAL "")
    set(compiler "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
  endif()
  vorlix_tool_version(assembler as "")
  vorlix_tool_version(linker ld "${CMAKE_LINKER}")
  vorlix_editor_version(editor)
  set(first_tool "CMake ${CMAKE_VERSION}")
  vorlix_build_program_version(second_tool)
  vorlix_machine_parts()
  vorlix_system_components(system "${c_library}")

  # One call each, not a list: a value may hold a ";".
  vorlix_build_env_literal(VORLIX_BUILD_ENV_COMPILER "${compiler}")
  vorlix_build_env_literal(VORLIX_BUILD_ENV_ASSEMBLER "${assembler}")
  vorlix_build_env_literal(VORLIX_BUILD_ENV_LINKER "${linker}")
  vorlix_build_env_literal(VORLIX_BUILD_ENV_EDITOR "${editor}")
  vorlix_build_env_literal(VORLIX_BUILD_ENV_FIRST_TOOL "${first_tool}")
  vorlix_build_env_literal(VORLIX_BUILD_ENV_SECOND_TOOL "${second_tool}")
  vorlix_build_env_literal(VORLIX_BUILD_ENV_MACHINE "${machine}")
  vorlix_build_env_literal(VORLIX_BUILD_ENV_PART_1 "${part_1}")
  vorlix_build_env_literal(VORLIX_BUILD_ENV_PART_2 "${part_2}")
  vorlix_build_env_literal(VORLIX_BUILD_ENV_PART_3 "${part_3}")
  vorlix_build_env_literal(VORLIX_BUILD_ENV_PART_4 "${part_4}")
  vorlix_build_env_literal(VORLIX_BUILD_ENV_PART_5 "${part_5}")
  vorlix_build_env_literal(VORLIX_BUILD_ENV_SYSTEM "${system}")
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/build_environment.h.in "${header_path}" @ONLY)
endfunction()
