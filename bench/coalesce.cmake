# Many small messages per frame, each written at once and coalesced, against ZeroMQ
# PUSH/PULL (libzmq3-dev) in the same run.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
    pkg_check_modules(SORVEK_ZMQ IMPORTED_TARGET libzmq)
endif()
if(SORVEK_ZMQ_FOUND)
    sorvek_add_bench(coalesce_bench ${CMAKE_CURRENT_LIST_DIR}/coalesce_bench.cc)
    target_link_libraries(coalesce_bench PRIVATE PkgConfig::SORVEK_ZMQ)
else()
    message(STATUS "libzmq not found: bench/coalesce_bench is not built")
endif()
