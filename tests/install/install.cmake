# Installs the library into a temporary prefix and builds a small consumer program
# against it twice: through pkg-config and through find_package. The sanitizer tree
# skips it: its library would need the sanitizer runtime in every consumer.
if(NOT SORVEK_SANITIZE)
    add_test(NAME InstallTest.ConsumerBuildsThroughPkgConfigAndFindPackage
             COMMAND ${CMAKE_CURRENT_LIST_DIR}/install_test.sh
                     ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_LIST_DIR}/consumer
                     ${CMAKE_COMMAND} ${CMAKE_CXX_COMPILER})
    set_tests_properties(InstallTest.ConsumerBuildsThroughPkgConfigAndFindPackage PROPERTIES TIMEOUT 300)
endif()

sorvek_add_gtest(UmbrellaHeaderTest ${CMAKE_CURRENT_LIST_DIR}/UmbrellaHeaderTest.cc)
target_compile_definitions(UmbrellaHeaderTest PRIVATE SORVEK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
