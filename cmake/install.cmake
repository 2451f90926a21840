include(GNUInstallDirs)

set(TAVIK_POLKIT_ACTIONS_DIR ${CMAKE_INSTALL_DATADIR}/polkit-1/actions CACHE STRING
  "Where polkit finds its actions. Most systems look only in /usr/share/polkit-1/actions.")

set(files ${PROJECT_SOURCE_DIR}/resources/desktop)
install(TARGETS tavik tavik-mcp)
# Where the program looks for it, from its own folder: ../lib/tavik.
install(TARGETS tavik-sweep DESTINATION lib/tavik)
# Where the program looks for it, from its own folder: ../lib/tavik/tab-extension.
install(TARGETS tavik_tab_extension LIBRARY DESTINATION lib/tavik/tab-extension)
install(FILES ${files}/com.brontex.tavik.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${files}/com.brontex.tavik.policy DESTINATION ${TAVIK_POLKIT_ACTIONS_DIR})

# The entry names the program by its full path, and the prefix may be chosen as late as `cmake --install`.
set(entry ${PROJECT_BINARY_DIR}/com.brontex.tavik.desktop)
install(CODE "
  set(TAVIK_PROGRAM \"${CMAKE_INSTALL_BINDIR}/tavik\")
  cmake_path(ABSOLUTE_PATH TAVIK_PROGRAM BASE_DIRECTORY \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${files}/com.brontex.tavik.desktop.in\" \"${entry}\" @ONLY)")
install(FILES ${entry} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
