# The Debian package (scripts/package): cpack -G DEB in build/ makes
# build/tilvaron_<version>_<arch>.deb from the install rules, installed
# under /usr. Depends comes from dpkg-shlibdeps (the libraries the programs
# link) plus what the programs use without linking it: the title fonts the
# package links to and adduser for the system user. postinst makes the
# system user tilvaron and reloads systemd; /etc/tilvaron/demo.ini is a
# configuration file (kept on upgrade when edited).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tilvaron)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(TILVARON_PACKAGE_MAINTAINER "Tilvaron maintainers <maintainers@tilvaron.invalid>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT ${TILVARON_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live video mosaic: many channels on one wall, encoded as one stream")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tilvaron composes live sources (any URL or file FFmpeg opens) into one
picture with a title over each cell, encodes it to an MPEG transport stream
and sends it to UDP/RTP/RTMP or serves it from its own HTTP server, rotating
sources through the cells and restarting itself when the output stalls.

This package holds the operator's console Tilvaron, the headless engine
tilvaron-run with its Player, the systemd unit tilvaron@.service
(tilvaron@NAME runs /etc/tilvaron/NAME.ini), and the guide to profiles with
example profiles and sample clips.")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ffmpeg")
find_program(DPKG_EXECUTABLE dpkg)
if(DPKG_EXECUTABLE)
    execute_process(COMMAND ${DPKG_EXECUTABLE} --print-architecture
                    OUTPUT_VARIABLE _arch OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${_arch})
endif()
set(CPACK_DEBIAN_FILE_NAME "tilvaron_${PROJECT_VERSION}_${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}.deb")
# Installed under /usr through DESTDIR, so that the absolute destinations
# (/etc) land in the package, not on this machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm
    ${CMAKE_SOURCE_DIR}/packaging/debian/conffiles)
include(CPack)
