# The real-time monitor, with frame times given by the tests.
sorvek_add_gtest(PerformanceTest ${CMAKE_CURRENT_LIST_DIR}/PerformanceTest.cc)
target_link_libraries(PerformanceTest PRIVATE host_call_log)
