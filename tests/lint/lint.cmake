# The format check that scripts/test runs before it builds (scripts/lint --ci).
find_program(SORVEK_CLANG_FORMAT clang-format)
add_test(NAME FormatCheckTest.TheLibraryPassesAndAMisformattedSourceIsRefused
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/format_check_test.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(FormatCheckTest.TheLibraryPassesAndAMisformattedSourceIsRefused PROPERTIES TIMEOUT 120)
if(NOT SORVEK_CLANG_FORMAT)
    set_tests_properties(FormatCheckTest.TheLibraryPassesAndAMisformattedSourceIsRefused PROPERTIES DISABLED ON)
endif()
