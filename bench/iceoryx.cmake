# The copying shared-memory hand-over against iceoryx (Debian's libiceoryx-posh-dev and
# its daemon iox-roudi) in the same run.
find_package(iceoryx_posh CONFIG QUIET)
if(iceoryx_posh_FOUND)
    sorvek_add_bench(iceoryx_bench ${CMAKE_CURRENT_LIST_DIR}/iceoryx_bench.cc)
    target_link_libraries(iceoryx_bench PRIVATE iceoryx_posh::iceoryx_posh)
else()
    message(STATUS "iceoryx not found: bench/iceoryx_bench is not built")
endif()
