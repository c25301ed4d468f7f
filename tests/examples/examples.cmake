# The examples: run as built in this tree (also under the sanitizers), and built from
# a temporary installation, folder by folder, and run there. The sanitizer tree skips
# the installed build: its library would need the sanitizer runtime in every consumer.
if(SORVEK_BUILD_EXAMPLES)
    add_test(NAME ExamplesTest.TheExamplesOfThisBuildRun
             COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_examples.sh ${PROJECT_BINARY_DIR}/examples)
    set_tests_properties(ExamplesTest.TheExamplesOfThisBuildRun PROPERTIES TIMEOUT 120)
endif()
if(NOT SORVEK_SANITIZE)
    add_test(NAME ExamplesTest.EveryExampleBuildsAndRunsAgainstAnInstallation
             COMMAND ${CMAKE_CURRENT_LIST_DIR}/examples_install_test.sh ${PROJECT_BINARY_DIR}
                     ${CMAKE_COMMAND} ${CMAKE_CXX_COMPILER} ${CMAKE_CURRENT_LIST_DIR}/run_examples.sh)
    set_tests_properties(ExamplesTest.EveryExampleBuildsAndRunsAgainstAnInstallation PROPERTIES TIMEOUT 300)
endif()
