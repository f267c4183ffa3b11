# Layers point down only: a file of an area includes headers of the areas its
# library links (directly or through others) and of none else, so that the
# link graph of src/CMakeLists.txt is the whole architecture. Only the
# programs' shells (src/runner/) end a process.
#
# Runs at configure time (included by Layers.cmake) and as the test
# "layering" (cmake -P, with TILVARON_LAYERS_FILE written at configure time
# and TILVARON_SRC_DIR), so an include added after configuring is caught too.
cmake_minimum_required(VERSION 3.25)
include(${TILVARON_LAYERS_FILE})
set(_faults)
foreach(_area IN LISTS TILVARON_AREAS)
    string(REPLACE "/" "_" _name ${_area})
    file(GLOB _files ${TILVARON_SRC_DIR}/${_area}/*.h ${TILVARON_SRC_DIR}/${_area}/*.cpp)
    foreach(_file IN LISTS _files)
        file(RELATIVE_PATH _shown ${TILVARON_SRC_DIR} ${_file})
        file(STRINGS ${_file} _lines REGEX "^#include \"[a-z/]+/[A-Za-z0-9_]+\\.h\"")
        foreach(_line IN LISTS _lines)
            string(REGEX REPLACE "^#include \"([a-z/]+)/[A-Za-z0-9_]+\\.h\".*" "\\1" _used "${_line}")
            string(REPLACE "/" "_" _usedName ${_used})
            if(NOT _usedName IN_LIST TILVARON_REACH_${_name})
                string(REPLACE ";" ", " _may "${TILVARON_REACH_${_name}}")
                list(APPEND _faults "src/${_shown} includes ${_used}/, which ${_area} does not link (it may use ${_may})")
            endif()
            if(_line MATCHES "\"platform/EndProcess\\.h\"" AND NOT _name MATCHES "^(runner|platform)")
                list(APPEND _faults "src/${_shown} ends the process, which only src/runner/ does")
            endif()
        endforeach()
    endforeach()
endforeach()
if(_faults)
    list(JOIN _faults "\n  " _text)
    message(FATAL_ERROR "Layering:\n  ${_text}")
endif()
