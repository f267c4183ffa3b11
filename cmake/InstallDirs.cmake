# Where an installation puts things, relative to its prefix (/usr for the
# Debian package): the programs in bin/, the Player in lib/tilvaron/ (a
# program the user does not start), the title fonts, the default settings
# file and the sample clips in share/tilvaron/, the guide and the example
# profiles in share/doc/tilvaron/. The programs find them through
# platform/InstallLayout, which is built with the same folders.
include(GNUInstallDirs)

set(TILVARON_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
set(TILVARON_INSTALL_PLAYERDIR lib/tilvaron)
set(TILVARON_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/tilvaron)
set(TILVARON_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/tilvaron)
set(TILVARON_INSTALL_MANDIR ${CMAKE_INSTALL_MANDIR}/man1)
foreach(_dir TILVARON_INSTALL_BINDIR TILVARON_INSTALL_DATADIR TILVARON_INSTALL_DOCDIR TILVARON_INSTALL_MANDIR)
    if(IS_ABSOLUTE "${${_dir}}")
        message(FATAL_ERROR "${_dir} (${${_dir}}) must be relative to the install prefix")
    endif()
endforeach()
