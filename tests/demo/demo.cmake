# scripts/demo, run in a shortened form against the programs of this build, so that
# the README's demonstration keeps working.
if(SORVEK_BUILD_EXAMPLES AND SORVEK_BUILD_TOOLS)
    add_test(NAME DemoTest.TheDemonstrationRunsEndToEnd
             COMMAND ${CMAKE_CURRENT_LIST_DIR}/demo_test.sh ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    set_tests_properties(DemoTest.TheDemonstrationRunsEndToEnd PROPERTIES TIMEOUT 90)
endif()
