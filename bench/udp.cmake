# Datagram rate of the UDP ports against plain sendto/recvfrom on loopback.
sorvek_add_bench(udp_bench ${CMAKE_CURRENT_LIST_DIR}/udp_bench.cc)
