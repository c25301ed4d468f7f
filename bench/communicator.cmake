sorvek_add_bench(communicator_bench ${CMAKE_CURRENT_LIST_DIR}/communicator_bench.cc)
