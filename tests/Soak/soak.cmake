# Soak and fault tests: shared memory between processes for many frames, TCP peers
# killed and servers restarted many times, modules on simulated hosts (network
# namespaces joined by a bridge) with a link cut and restored. Short counts in the
# suite; scripts/soak runs them with SORVEK_SOAK=1 at the long counts.
foreach(test SoakShmTest SoakTcpTest SoakHostsTest)
    sorvek_add_gtest(${test} ${CMAKE_CURRENT_LIST_DIR}/${test}.cc)
    target_include_directories(${test} PRIVATE ${CMAKE_CURRENT_LIST_DIR}
                               ${PROJECT_SOURCE_DIR}/tests/Framework
                               ${PROJECT_SOURCE_DIR}/tests/Libs/CommonLibs/Com)
    target_link_libraries(${test} PRIVATE host_call_log)
endforeach()
