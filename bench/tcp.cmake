# TCP loopback throughput of the TCP ports against plain send/recv.
sorvek_add_bench(tcp_bench ${CMAKE_CURRENT_LIST_DIR}/tcp_bench.cc)
