# Datagram ports: UDP send/receive and multicast send/receive over real sockets.
sorvek_add_gtest(PortUDPTest ${CMAKE_CURRENT_LIST_DIR}/PortUDPTest.cc)
sorvek_add_gtest(PortMultiCastTest ${CMAKE_CURRENT_LIST_DIR}/PortMultiCastTest.cc)
