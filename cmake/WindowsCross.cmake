# The Windows build from Linux (the windows-cross preset): a self-contained set of programs,
# and the tests run under Wine.

# The MinGW runtime (libgcc, libstdc++, winpthread) goes into every program and into
# NLinversion.dll, so the only DLL to ship beside the programs is the project's own.
add_link_options(-static)

# Every executable gets the DLLs it links (NLinversion.dll) copied beside it, so Wine and
# Windows find them with no search path set.
function(pelto_copy_runtime_dlls target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_RUNTIME_DLLS:${target}> $<TARGET_FILE_DIR:${target}>
    COMMAND_EXPAND_LISTS)
endfunction()

# Tests run through a wrapper that gives Wine a prefix of its own in the build folder, made
# once on first use, without a display and without Wine's debug output.
set(PELTO_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
  @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
