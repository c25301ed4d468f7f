# Walking a 1000-element SCP text with the parser (two getters per element), against
# tinyxml2's own parse and a bare node walk of the same text.
sorvek_add_bench(scp_bench ${CMAKE_CURRENT_LIST_DIR}/scp_bench.cc)
target_link_libraries(scp_bench PRIVATE tinyxml2::tinyxml2)
