# Shared settings for the Windows programs and plug-in DLLs.

# The runtime goes into every binary, so that only system DLLs need to sit
# beside the player.
set(WIN32_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)

# The plug-ins throw and catch nothing. Built without exceptions, RTTI and
# unwind tables, they link none of the C++ runtime's exception machinery (its
# unwinder, the emergency pool it allocates at load and never frees, the name
# demangler).
# Their debug information (kept apart from the DLL, below) names paths
# relative to the source and build trees, so that the same commit gives the
# same bytes in any folder.
set(PLUGIN_CODE_OPTIONS -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -g
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
    -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)

# For code that goes into a plug-in DLL, such as a portable core.
function(use_plugin_code_options target)
  target_compile_options(${target} PRIVATE ${PLUGIN_CODE_OPTIONS})
endfunction()

# Where the DLLs' debug information goes: beside the build, not into the
# folder the user copies.
set(PLUGIN_DEBUG_DIR ${CMAKE_BINARY_DIR}/debug)

# A DLL the player loads: PE32, graphical subsystem 4.0, the runtime linked in,
# exports pinned by a .def file so that no decorated name leaks out; no time
# stamp, so that a rebuild of the same sources gives the same bytes. The
# resource scripts see the project's version.h.
function(add_player_plugin target def_file)
  add_library(${target} SHARED ${ARGN} ${def_file})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".dll")
  use_plugin_code_options(${target})
  target_link_libraries(${target} PRIVATE project_version)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake)
  target_link_options(${target} PRIVATE
    ${WIN32_STATIC_RUNTIME}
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
