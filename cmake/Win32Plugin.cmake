# Shared settings for the Windows programs and plug-in DLLs.

# The runtime goes into every binary, so that only system DLLs need to sit
# beside the player.
set(WIN32_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)

# A DLL the player loads: PE32, graphical subsystem 4.0, the runtime linked in,
# exports pinned by a .def file so that no decorated name leaks out.
function(add_player_plugin target def_file)
  add_library(${target} SHARED ${ARGN} ${def_file})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".dll")
  target_link_options(${target} PRIVATE
    ${WIN32_STATIC_RUNTIME}
    -Wl,--subsystem,windows:4.0
    -Wl,--major-os-version,4 -Wl,--minor-os-version,0
    -Wl,--enable-stdcall-fixup)
  # The folder a user copies into the player: the plug-in DLLs and nothing else.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/plugins
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${target}> ${CMAKE_BINARY_DIR}/plugins/)
endfunction()

# Runs a Windows test program under Wine after the prefix has been created once.
function(add_wine_test name target)
  add_test(NAME ${name} COMMAND ${target} ${ARGN})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine_prefix)
endfunction()
