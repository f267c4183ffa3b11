# Install rules (cmake --install, and the Debian package of Package.cmake):
# the folders of InstallDirs.cmake, the manual pages made from the programs'
# own --help, the systemd unit, the default settings file, the guide, the
# example profiles and the sample clips they show.
#
# Nothing here is built by "install" itself: build first (scripts/build or
# scripts/package do), so that packaging never rebuilds under a running test.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

target_compile_definitions(tv_platform PRIVATE
    TILVARON_INSTALL_BINDIR="${TILVARON_INSTALL_BINDIR}"
    TILVARON_INSTALL_PLAYERDIR="${TILVARON_INSTALL_PLAYERDIR}"
    TILVARON_INSTALL_DATADIR="${TILVARON_INSTALL_DATADIR}")

set(_packaging ${CMAKE_SOURCE_DIR}/packaging)

# Programs. The operator's console joins them when it is built.
install(TARGETS tilvaron-run RUNTIME DESTINATION ${TILVARON_INSTALL_BINDIR})
install(TARGETS Player RUNTIME DESTINATION ${TILVARON_INSTALL_PLAYERDIR})
set(TILVARON_MAN_PROGRAMS tilvaron-run Player)
if(TARGET Tilvaron)
    install(TARGETS Tilvaron RUNTIME DESTINATION ${TILVARON_INSTALL_BINDIR})
    list(APPEND TILVARON_MAN_PROGRAMS Tilvaron)
endif()

# Manual pages: help2man runs each program's --help and --version and adds
# the name and the sections of packaging/man/<program>.h2m.
find_program(HELP2MAN_EXECUTABLE help2man)
find_program(GZIP_EXECUTABLE gzip)
if(HELP2MAN_EXECUTABLE AND GZIP_EXECUTABLE)
    set(_pages)
    foreach(_program IN LISTS TILVARON_MAN_PROGRAMS)
        set(_include ${_packaging}/man/${_program}.h2m)
        set(_page ${CMAKE_BINARY_DIR}/man/${_program}.1)
        add_custom_command(OUTPUT ${_page}.gz
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
            COMMAND ${HELP2MAN_EXECUTABLE} --no-info --section=1 --include=${_include}
                    --output=${_page} $<TARGET_FILE:${_program}>
            COMMAND ${GZIP_EXECUTABLE} -9nf ${_page}
            DEPENDS ${_program} ${_include}
            COMMENT "Manual page ${_program}(1)"
            VERBATIM)
        list(APPEND _pages ${_page}.gz)
    endforeach()
    add_custom_target(man_pages ALL DEPENDS ${_pages})
    install(FILES ${_pages} DESTINATION ${TILVARON_INSTALL_MANDIR})
else()
    message(WARNING "help2man or gzip is missing: no manual pages (scripts/deps installs help2man)")
endif()

# Sample clips for the example profiles: test patterns with a tone each,
# made with the ffmpeg tool (short: a Player starts a clip again when it
# ends). In build/samples/, which the tests use in place of the installed
# share/tilvaron/samples/.
set(TILVARON_SAMPLES_DIR ${CMAKE_BINARY_DIR}/samples)
find_program(FFMPEG_EXECUTABLE ffmpeg)
set(TILVARON_SAMPLES
    "bars|smptebars=size=320x240:rate=25|440"
    "pattern|testsrc2=size=320x240:rate=25|550"
    "mandelbrot|mandelbrot=size=320x240:rate=25|660"
    "gradients|gradients=size=320x240:rate=25:speed=0.02:seed=7|770"
    "rgb|rgbtestsrc=size=320x240:rate=25|880"
    "counter|testsrc=size=320x240:rate=25|990"
    "navy|color=c=navy:size=320x240:rate=25|330"
    "maroon|color=c=maroon:size=320x240:rate=25|1100")
if(FFMPEG_EXECUTABLE)
    set(_clips)
    foreach(_sample IN LISTS TILVARON_SAMPLES)
        string(REPLACE "|" ";" _parts "${_sample}")
        list(GET _parts 0 _name)
        list(GET _parts 1 _video)
        list(GET _parts 2 _tone)
        set(_clip ${TILVARON_SAMPLES_DIR}/${_name}.ts)
        add_custom_command(OUTPUT ${_clip}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${TILVARON_SAMPLES_DIR}
            COMMAND ${FFMPEG_EXECUTABLE} -nostdin -loglevel error -y -f lavfi -i ${_video}
                    -f lavfi -i sine=frequency=${_tone}:sample_rate=48000 -t 15
                    -c:v mpeg2video -b:v 300k -maxrate 300k -bufsize 600k -g 25 -c:a mp2 -b:a 64k
                    -bitexact -f mpegts ${_clip}
            COMMENT "Sample clip ${_name}.ts"
            VERBATIM)
        list(APPEND _clips ${_clip})
    endforeach()
    add_custom_target(sample_clips ALL DEPENDS ${_clips})
    install(FILES ${_clips} DESTINATION ${TILVARON_INSTALL_DATADIR}/samples)
else()
    message(WARNING "The ffmpeg tool is missing: no sample clips for the example profiles")
endif()

# Settings, guide, examples.
install(FILES ${_packaging}/TConfig.ini DESTINATION ${TILVARON_INSTALL_DATADIR})
install(FILES README.md docs/profiles.md DESTINATION ${TILVARON_INSTALL_DOCDIR})
file(GLOB TILVARON_EXAMPLES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/*.ini)
install(FILES ${TILVARON_EXAMPLES} DESTINATION ${TILVARON_INSTALL_DOCDIR}/examples)

# The systemd unit and the profile it runs as tilvaron@demo, made at install
# time for the prefix they are installed under: ExecStart names the
# installed tilvaron-run, and the profiles are in /etc/tilvaron/ under /usr
# (<prefix>/etc/tilvaron/ under any other prefix). A copy of the unit for
# this build tree's programs lets the tests check it.
set(TILVARON_SERVICE_TEMPLATE ${_packaging}/tilvaron@.service.in)
set(TILVARON_DEMO_PROFILE ${CMAKE_SOURCE_DIR}/examples/wall-3x3-http.ini)
set(TILVARON_BINDIR ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
set(TILVARON_PROFILEDIR ${CMAKE_BINARY_DIR}/packaging/profiles)
configure_file(${TILVARON_SERVICE_TEMPLATE} ${CMAKE_BINARY_DIR}/packaging/tilvaron@.service @ONLY)
install(CODE "
    set(TILVARON_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${TILVARON_INSTALL_BINDIR}\")
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
        set(TILVARON_PROFILEDIR /etc/tilvaron)
    else()
        set(TILVARON_PROFILEDIR \"\${CMAKE_INSTALL_PREFIX}/etc/tilvaron\")
    endif()
    configure_file(\"${TILVARON_SERVICE_TEMPLATE}\" \"${CMAKE_BINARY_DIR}/packaging/install/tilvaron@.service\" @ONLY)
    file(INSTALL \"${CMAKE_BINARY_DIR}/packaging/install/tilvaron@.service\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
    file(INSTALL \"${TILVARON_DEMO_PROFILE}\" DESTINATION \"\${TILVARON_PROFILEDIR}\" RENAME demo.ini)")
