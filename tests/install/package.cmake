# Builds the Debian packages with CPack and checks their fields and file lists, then
# builds a consumer against their unpacked contents; with the tools, checks the
# package sorvek-tools as well. Like the install test, not in the sanitizer tree.
if(NOT SORVEK_SANITIZE)
    find_program(SORVEK_DPKG_DEB dpkg-deb)
    get_filename_component(SORVEK_CMAKE_BIN_DIR ${CMAKE_COMMAND} DIRECTORY)
    add_test(NAME PackageTest.DebianPackagesHoldTheirFilesAndDependencies
             COMMAND ${CMAKE_CURRENT_LIST_DIR}/package_test.sh ${PROJECT_BINARY_DIR}
                     ${SORVEK_CMAKE_BIN_DIR}/cpack ${CMAKE_COMMAND} ${CMAKE_CXX_COMPILER}
                     ${CMAKE_CURRENT_LIST_DIR}/consumer $<BOOL:${SORVEK_BUILD_TOOLS}>)
    set_tests_properties(PackageTest.DebianPackagesHoldTheirFilesAndDependencies PROPERTIES TIMEOUT 300)
    if(NOT SORVEK_DPKG_DEB)
        set_tests_properties(PackageTest.DebianPackagesHoldTheirFilesAndDependencies PROPERTIES DISABLED ON)
    endif()
endif()
