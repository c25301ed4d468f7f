# Text messages between two handlers over loopback TCP against plain send/recv.
sorvek_add_bench(messaging_bench ${CMAKE_CURRENT_LIST_DIR}/messaging_bench.cc)
