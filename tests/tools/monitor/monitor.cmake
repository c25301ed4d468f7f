# sorvek-monitor: the server against test peers and clients, a Foxglove client from npm,
# and Debian's chromium driven by playwright-core. The npm packages of these tests are
# installed at build time (outside the test namespace, which has no way out) from the
# committed lockfile with `npm ci`, into the build tree.
if(TARGET sorvek-monitor)
    find_package(Boost 1.74 REQUIRED)
    find_package(nlohmann_json 3 REQUIRED)
    find_package(Threads REQUIRED)
    set(SORVEK_MONITOR_NODE_DIR ${PROJECT_BINARY_DIR}/tools/monitor/node)
    add_custom_target(sorvek-monitor-npm ALL
        COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/npm_setup.sh ${PROJECT_SOURCE_DIR}/tools/monitor ${SORVEK_MONITOR_NODE_DIR}
        DEPENDS ${PROJECT_SOURCE_DIR}/tools/monitor/package-lock.json
        COMMENT "npm packages of the monitor's tests (npm ci from the lockfile)"
        VERBATIM)
    foreach(t MonitorServerTest MonitorBrowserTest MonitorPartsTest)
        add_executable(${t} ${CMAKE_CURRENT_LIST_DIR}/${t}.cc)
        target_link_libraries(${t} PRIVATE SorvekFramework sorvek_tool_support sorvek_test_support GTest::gtest_main Boost::headers
                              nlohmann_json::nlohmann_json Threads::Threads)
        target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests/tools)
        target_compile_definitions(${t} PRIVATE
            SORVEK_TOOLS_DIR="$<TARGET_FILE_DIR:sorvek-monitor>"
            SORVEK_MONITOR_NODE_DIR="${SORVEK_MONITOR_NODE_DIR}"
            SORVEK_MONITOR_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}"
            SORVEK_MONITOR_SCREENSHOT="${PROJECT_BINARY_DIR}/tools/monitor/monitor.png")
        add_dependencies(${t} sorvek-monitor sorvek-monitor-npm)
        if(t STREQUAL MonitorPartsTest)
            target_link_libraries(${t} PRIVATE sorvek_monitor_core)
        endif()
        gtest_discover_tests(${t} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 180)
    endforeach()
endif()
if(TARGET sorvek-monitor)
    add_test(NAME MonitorInstallTest
             COMMAND ${CMAKE_CURRENT_LIST_DIR}/install_monitor_test.sh ${PROJECT_BINARY_DIR})
    set_tests_properties(MonitorInstallTest PROPERTIES PASS_REGULAR_EXPRESSION "monitor install ok" TIMEOUT 120)
endif()
