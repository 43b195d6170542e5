# Shared settings for the Windows programs and plug-in DLLs.

# The runtime goes into every program, so that only system DLLs need to sit
# beside it. The plug-in DLLs link no runtime at all (below).
set(WIN32_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)

# The plug-ins throw and catch nothing. Built without exceptions, RTTI and
# unwind tables, they link none of the C++ runtime's exception machinery (its
# unwinder, the emergency pool it allocates at load and never frees, the name
# demangler). Nor do they check their stack frames with a guard value: that
# needs a runtime to provide it.
# Their debug information (kept apart from the DLL, below) names paths
# relative to the source and build trees, so that the same commit gives the
# same bytes in any folder.
set(PLUGIN_CODE_OPTIONS -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-stack-protector -g
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
    -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)

# For code that goes into a plug-in DLL, such as a portable core.
function(use_plugin_code_options target)
  target_compile_options(${target} PRIVATE ${PLUGIN_CODE_OPTIONS})
endfunction()

# Where the DLLs' debug information goes: beside the build, not into the
# folder the user copies.
set(PLUGIN_DEBUG_DIR ${CMAKE_BINARY_DIR}/debug)

# The memory functions the compiler may call, for the plug-in DLLs, which link
# no C runtime. A build-only library like the compiler's own support library:
# a DLL takes from it only what its code calls (in a Release build nothing so
# far; unoptimised code calls memmove), and the plug-ins still share no code
# of theirs.
add_library(plugin_memory_functions STATIC ${CMAKE_CURRENT_LIST_DIR}/memory_functions.cpp)
use_plugin_code_options(plugin_memory_functions)
target_compile_options(plugin_memory_functions PRIVATE -fno-tree-loop-distribute-patterns)

# How a DLL links without a C runtime (see add_player_plugin). A DLL that
# lacks the entry point fails the link, which would otherwise warn and leave
# the DLL with none.
set(PLUGIN_WITHOUT_RUNTIME -nostdlib -Wl,--entry,_libraryEntry@12 -Wl,--require-defined,_libraryEntry@12
    -Wl,--disable-auto-import)

# A DLL the player loads, made from SOURCES and linked with LIBRARIES: PE32,
# graphical subsystem 4.0, exports pinned by a .def file so that no decorated
# name leaks out; no time stamp, so that a rebuild of the same sources gives
# the same bytes. The resource scripts see the project's version.h.
# No C runtime: the loader calls the DLL's own `libraryEntry` (one of its
# sources defines it), no start-up code runs constructors, sets up
# thread-local storage or patches addresses at load, and nothing is imported
# but the system functions the code calls. What the compiler itself may call
# comes from its support library (64-bit division, stack probes) and from
# plugin_memory_functions, linked after everything that may call them. Data
# imported without dllimport would need the runtime's patching at load, so it
# fails the link instead.
function(add_player_plugin target def_file)
  cmake_parse_arguments(PARSE_ARGV 2 plugin "" "" "SOURCES;LIBRARIES")
  add_library(${target} SHARED ${plugin_SOURCES} ${def_file})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".dll")
  use_plugin_code_options(${target})
  target_link_libraries(${target} PRIVATE project_version ${plugin_LIBRARIES} gcc plugin_memory_functions)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake)
  target_link_options(${target} PRIVATE
    ${PLUGIN_WITHOUT_RUNTIME}
    -Wl,--subsystem,windows:4.0
    -Wl,--major-os-version,4 -Wl,--minor-os-version,0
    -Wl,--enable-stdcall-fixup
    -Wl,--no-insert-timestamp)
  # The debug information moves into a file of its own; the DLL keeps no
  # symbols, and objcopy, which stamps the time it writes, stamps zero.
  # The folder a user copies into the player: the plug-in DLLs and nothing
  # else, the very files the tests load beside their programs.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PLUGIN_DEBUG_DIR} ${CMAKE_BINARY_DIR}/plugins
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${PLUGIN_DEBUG_DIR}/$<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY} --strip-all $<TARGET_FILE:${target}>
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${target}> ${CMAKE_BINARY_DIR}/plugins/)
endfunction()

# Runs a Windows test program under Wine after the prefix has been created once.
function(add_wine_test name target)
  add_test(NAME ${name} COMMAND ${target} ${ARGN})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine_prefix)
endfunction()
