# A text file built into a library as a C++ string: the header
# <generated>/<name>.h declares `inline constexpr std::string_view <symbol>`.
# The file is read when CMake configures; editing it configures again.
function(tilvaron_embed_text target file name symbol)
    file(READ ${file} _text)
    string(FIND "${_text}" ")EMBEDDED\"" _clash)
    if(NOT _clash EQUAL -1)
        message(FATAL_ERROR "${file} holds the raw string's end marker")
    endif()
    set(_dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
    file(CONFIGURE OUTPUT ${_dir}/${name}.h CONTENT
"#pragma once
// Made by CMake from ${file}; edit that file instead.
#include <string_view>
inline constexpr std::string_view ${symbol} = R\"EMBEDDED(@_text@)EMBEDDED\";
" @ONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    target_include_directories(${target} PRIVATE ${_dir})
endfunction()
