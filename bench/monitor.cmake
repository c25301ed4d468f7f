# sorvek-monitor: its cost per frame against parsing the frame, and frames missed at
# 60 Hz with 1000 objects while clients watch (needs the monitor).
if(TARGET sorvek-monitor)
    sorvek_add_bench(monitor_bench ${CMAKE_CURRENT_LIST_DIR}/monitor_bench.cc)
    target_link_libraries(monitor_bench PRIVATE sorvek_monitor_core)
    target_compile_definitions(monitor_bench PRIVATE SORVEK_TOOLS_DIR="$<TARGET_FILE_DIR:sorvek-monitor>")
    add_dependencies(monitor_bench sorvek-monitor)
endif()
