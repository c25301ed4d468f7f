sorvek_add_bench(shm_bench ${CMAKE_CURRENT_LIST_DIR}/shm_bench.cc)
