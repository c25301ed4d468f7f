# sorvek-dds-bridge: one-way latency from a module's send to a DDS subscriber against
# Cyclone DDS's own one-way latency for the same bytes plus the tools' TCP path.
if(TARGET sorvek-dds-bridge)
    find_package(CycloneDDS REQUIRED)
    sorvek_add_bench(dds_bridge_bench ${CMAKE_CURRENT_LIST_DIR}/dds_bridge_bench.cc)
    target_link_libraries(dds_bridge_bench PRIVATE sorvek_dds_idl sorvek_tool_support CycloneDDS::ddsc)
    target_include_directories(dds_bridge_bench PRIVATE ${PROJECT_BINARY_DIR}/tools/dds-bridge)
    target_compile_definitions(dds_bridge_bench PRIVATE SORVEK_TOOLS_DIR="$<TARGET_FILE_DIR:sorvek-dds-bridge>")
    add_dependencies(dds_bridge_bench sorvek-dds-bridge)
endif()
