# sorvek-dds-bridge run as a process: against the test as its module and Cyclone DDS
# participants of the test on loopback, and on simulated hosts (network namespaces
# joined by a bridge) with a link cut and restored.
if(TARGET sorvek-dds-bridge)
    find_package(CycloneDDS REQUIRED)
    foreach(t DdsBridgeTest DdsBridgeHostsTest)
        sorvek_add_gtest(${t} ${CMAKE_CURRENT_LIST_DIR}/${t}.cc)
        target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests/tools
                                   ${PROJECT_SOURCE_DIR}/tests/Soak)
        target_compile_definitions(${t} PRIVATE
            SORVEK_TOOLS_DIR="$<TARGET_FILE_DIR:sorvek-dds-bridge>"
            SORVEK_DDS_BRIDGE_SOURCE_DIR="${PROJECT_SOURCE_DIR}/tools/dds-bridge")
        # The test's own subscribers use the types compiled from the bridge's IDL.
        target_link_libraries(${t} PRIVATE sorvek_dds_idl CycloneDDS::ddsc sorvek_tool_support)
        target_include_directories(${t} PRIVATE ${PROJECT_BINARY_DIR}/tools/dds-bridge)
        add_dependencies(${t} sorvek-dds-bridge)
    endforeach()
endif()
