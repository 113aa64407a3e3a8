# The whole build folder as one tree (preset "all"): the architectures' trees x86/ and x64/
# side by side, one after the other (each builds the host tree host/ first), and one test run
# over all of them, whose tests are named host.*, x86.* and x64.*.
include(ExternalProject)
include(${CMAKE_SOURCE_DIR}/cmake/run_archs.cmake)
set(VELDRA_WINEPREFIX "" CACHE PATH "Wine prefix of the tests (default: .deps/wine)")

set(previous)
foreach(arch x86 x64)
    set(run_wine OFF)
    if(arch IN_LIST VELDRA_RUN_ARCHS)
        set(run_wine ON)
    endif()
    if(arch STREQUAL "x86")
        set(triple i686-w64-mingw32)
    else()
        set(triple x86_64-w64-mingw32)
    endif()
    ExternalProject_Add(veldra_${arch}_tree
        SOURCE_DIR "${CMAKE_SOURCE_DIR}"
        BINARY_DIR "${CMAKE_BINARY_DIR}/${arch}"
        PREFIX "${CMAKE_BINARY_DIR}/${arch}-ep"
        CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/${triple}.cmake
                   -DCMAKE_BUILD_TYPE=Release -DVELDRA_RUN_WINE=${run_wine}
                   -DVELDRA_WINEPREFIX=${VELDRA_WINEPREFIX}
        BUILD_ALWAYS ON
        INSTALL_COMMAND ""
        DEPENDS ${previous})
    set(previous veldra_${arch}_tree)
endforeach()

enable_testing()
file(WRITE ${CMAKE_BINARY_DIR}/trees.cmake "subdirs(\"x86\")\nsubdirs(\"x64\")\nsubdirs(\"host\")\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/trees.cmake)
