# The macro language's scanner (flex) and parser (bison), generated into the
# build tree and compiled into vt_macro.
find_package(FLEX REQUIRED)
find_package(BISON 3.8 REQUIRED)

set(_macro_gen ${CMAKE_BINARY_DIR}/generated/macro)
file(MAKE_DIRECTORY ${_macro_gen})
BISON_TARGET(MacroParser ${CMAKE_CURRENT_LIST_DIR}/tovparser.y ${_macro_gen}/tovparser.cpp
             DEFINES_FILE ${_macro_gen}/tovparser.hpp)
FLEX_TARGET(MacroScanner ${CMAKE_CURRENT_LIST_DIR}/tovlexer.l ${_macro_gen}/tovlexer.cpp)
ADD_FLEX_BISON_DEPENDENCY(MacroScanner MacroParser)

target_sources(vt_macro PRIVATE ${BISON_MacroParser_OUTPUTS} ${FLEX_MacroScanner_OUTPUTS})
target_include_directories(vt_macro PUBLIC ${CMAKE_BINARY_DIR}/generated)
