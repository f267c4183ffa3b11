# Title fonts: free TrueType files of a Debian font package, copied at build
# time into the program folder's Fonts/, where the Player finds a profile's
# TitleFont and the designer lists the fonts it offers. An installation has
# them in share/tilvaron/Fonts/ (found there by platform/InstallLayout), as
# links to the font package's files rather than copies of them. The names
# are in lower case ("dejavusans.ttf"): the Player looks a font up by its
# name in lower case, and file names are case-sensitive here. Add a font by
# naming its file in TILVARON_TITLE_FONTS (and its package in scripts/deps
# and the package's Depends).

set(TILVARON_TITLE_FONT_DIR "/usr/share/fonts/truetype/dejavu" CACHE PATH
    "Folder the title fonts are copied from (Debian package fonts-dejavu-core)")
set(TILVARON_TITLE_FONTS DejaVuSans.ttf DejaVuSans-Bold.ttf DejaVuSansMono.ttf DejaVuSerif.ttf CACHE STRING
    "TrueType files of TILVARON_TITLE_FONT_DIR copied into the program folder's Fonts/")
set(TILVARON_FONTS_INSTALL_DIR ${TILVARON_INSTALL_DATADIR}/Fonts)

# The target title_fonts copies the fonts; every target named after it waits
# for the copy (the programs and libraries that look for Fonts/).
function(tilvaron_title_fonts)
    set(_outputs)
    foreach(_font IN LISTS TILVARON_TITLE_FONTS)
        set(_src ${TILVARON_TITLE_FONT_DIR}/${_font})
        if(NOT EXISTS ${_src})
            message(FATAL_ERROR "The title font ${_src} is missing; install the Debian package "
                                "fonts-dejavu-core (scripts/deps does) or set TILVARON_TITLE_FONT_DIR")
        endif()
        string(TOLOWER ${_font} _name)
        set(_dst ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Fonts/${_name})
        add_custom_command(OUTPUT ${_dst}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Fonts
            COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_src} ${_dst}
            DEPENDS ${_src}
            COMMENT "Title font ${_name}")
        list(APPEND _outputs ${_dst})
        install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${TILVARON_FONTS_INSTALL_DIR}\")
            message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${TILVARON_FONTS_INSTALL_DIR}/${_name} -> ${_src}\")
            file(CREATE_LINK \"${_src}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${TILVARON_FONTS_INSTALL_DIR}/${_name}\" SYMBOLIC)")
    endforeach()
    add_custom_target(title_fonts ALL DEPENDS ${_outputs})
    foreach(_target IN LISTS ARGN)
        if(TARGET ${_target})
            add_dependencies(${_target} title_fonts)
        endif()
    endforeach()
endfunction()
