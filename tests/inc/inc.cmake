# Tests of the two protocol definition headers (inc/qzRDBIcd.h, inc/scpIcd.h).
sorvek_add_gtest(RdbLayoutTest ${CMAKE_CURRENT_LIST_DIR}/RdbLayoutTest.cc)
sorvek_add_gtest(ScpIcdTest ${CMAKE_CURRENT_LIST_DIR}/ScpIcdTest.cc)

# The headers as a plain C11 consumer includes them: strict, pedantic, warnings as
# errors whatever SORVEK_WERROR says, and without the library.
add_executable(inc_headers_c_check ${CMAKE_CURRENT_LIST_DIR}/headers_c_check.c)
target_include_directories(inc_headers_c_check PRIVATE ${PROJECT_SOURCE_DIR}/inc)
set_target_properties(inc_headers_c_check PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(inc_headers_c_check PRIVATE -std=c11 -Wall -Wextra -Werror -pedantic)
add_test(NAME HeadersCCheck.BothHeadersBuildAndLayOutAsStrictC11 COMMAND inc_headers_c_check)
set_tests_properties(HeadersCCheck.BothHeadersBuildAndLayOutAsStrictC11 PROPERTIES TIMEOUT 30)
