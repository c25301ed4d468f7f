# Recorder and replay against the plain costs of their sources (needs the tools).
if(TARGET sorvek-record)
    sorvek_add_bench(tools_bench ${CMAKE_CURRENT_LIST_DIR}/tools_bench.cc)
    target_link_libraries(tools_bench PRIVATE sorvek_tool_support)
    target_compile_definitions(tools_bench PRIVATE SORVEK_TOOLS_DIR="$<TARGET_FILE_DIR:sorvek-record>")
    add_dependencies(tools_bench sorvek-record sorvek-replay)
endif()
