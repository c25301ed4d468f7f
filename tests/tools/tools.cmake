# The command-line tools, each run as a process against peers of the test.
if(TARGET sorvek-rdbdump)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(SORVEK_TEST_SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
    foreach(t RdbDumpTest RecordReplayTest ScpSendTest ToolCommandLineTest DissectorTest InfoTest TerminalTest)
        if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${t}.cc)
            sorvek_add_gtest(${t} ${CMAKE_CURRENT_LIST_DIR}/${t}.cc)
            target_compile_definitions(${t} PRIVATE
                SORVEK_TOOLS_DIR="$<TARGET_FILE_DIR:sorvek-rdbdump>"
                SORVEK_TOOLS_SOURCE_DIR="${PROJECT_SOURCE_DIR}/tools")
            target_link_libraries(${t} PRIVATE PkgConfig::SORVEK_TEST_SQLITE3)
            add_dependencies(${t} sorvek-rdbdump sorvek-record sorvek-replay sorvek-scpsend sorvek-info)
        endif()
    endforeach()
    # The bridge and the monitor, where the tree builds them.
    foreach(tool IN ITEMS dds-bridge monitor)
        if(TARGET sorvek-${tool} AND TARGET ToolCommandLineTest)
            string(TOUPPER ${tool} macro)
            string(REPLACE "-" "_" macro ${macro})
            target_compile_definitions(ToolCommandLineTest PRIVATE
                SORVEK_TEST_${macro}="$<TARGET_FILE:sorvek-${tool}>")
            add_dependencies(ToolCommandLineTest sorvek-${tool})
        endif()
    endforeach()
endif()
if(TARGET sorvek-rdbdump)
    add_test(NAME ToolsInstallTest
             COMMAND ${CMAKE_CURRENT_LIST_DIR}/install_tools_test.sh ${PROJECT_BINARY_DIR})
    set_tests_properties(ToolsInstallTest PROPERTIES PASS_REGULAR_EXPRESSION "tools install ok" TIMEOUT 120)
endif()
