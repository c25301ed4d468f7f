# The shared library exports its public API and nothing else: its dynamic symbol table
# is compared with the classes and functions the public headers mark SORVEK_API.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
    add_test(NAME SymbolTest.TheLibraryExportsExactlyItsPublicApi
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_symbols.py
                     $<TARGET_FILE:SorvekFramework> $<TARGET_FILE:SorvekFrameworkInternal> ${PROJECT_SOURCE_DIR})
endif()
