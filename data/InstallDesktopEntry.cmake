# Runs at install time, when the prefix is known: writes the desktop entry for the program as
# installed. The entry names it by its absolute path, since ~/.local/bin is not always on the
# desktop's PATH.
cmake_path(ABSOLUTE_PATH TOMELIO_BINDIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE
  OUTPUT_VARIABLE bindir)
cmake_path(ABSOLUTE_PATH TOMELIO_DATADIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE
  OUTPUT_VARIABLE datadir)
set(TOMELIO_PROGRAM "${bindir}/tomelio")
# Plain inside the entry's quotes: these would need escapes that launchers read differently.
if(TOMELIO_PROGRAM MATCHES "[\"`$\\\\%\n\r]")
  message(FATAL_ERROR "Cannot name ${TOMELIO_PROGRAM} in a desktop entry: choose an install prefix "
    "without \" ` $ \\ % or line breaks.")
endif()
set(entry "$ENV{DESTDIR}${datadir}/applications/tomelio.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${TOMELIO_ENTRY_TEMPLATE}" "${entry}" @ONLY)
