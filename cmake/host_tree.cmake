# The host tree (<build folder>/host): the packer and its tests for this machine, the SQLite
# amalgamation the architectures' trees build sqlite3.dll from, and the fuzzers, which clang
# builds in a tree of their own (<build folder>/fuzz) whose tests this one runs.
set(CMAKE_CXX_STANDARD 17)
set(VELDRA_DEPS "${CMAKE_SOURCE_DIR}/.deps" CACHE PATH "Folder of the unpacked dependency sources")
get_filename_component(VELDRA_OUT_ROOT "${CMAKE_BINARY_DIR}/.." ABSOLUTE)
include(${CMAKE_SOURCE_DIR}/cmake/dependencies.cmake)
enable_testing()

# The packer's programs at the top of this tree, where the architectures' tests call them.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_subdirectory(build/packer packer)

veldra_sqlite_amalgamation(sqlite_amalgamation ${CMAKE_BINARY_DIR}/sqlite)

set(fuzz_tree ${VELDRA_OUT_ROOT}/fuzz)
ExternalProject_Add(veldra_fuzz_tree
    SOURCE_DIR "${CMAKE_SOURCE_DIR}/tests/fuzz"
    BINARY_DIR "${fuzz_tree}"
    PREFIX "${CMAKE_BINARY_DIR}/fuzz-tree-ep"
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
file(WRITE ${CMAKE_BINARY_DIR}/fuzz_tests.cmake "subdirs(\"${fuzz_tree}\")\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/fuzz_tests.cmake)
