# Port base, byte buffer and the TCP ports, over real loopback sockets.
sorvek_add_gtest(PortBaseTest ${CMAKE_CURRENT_LIST_DIR}/PortBaseTest.cc)
sorvek_add_gtest(PackageTest ${CMAKE_CURRENT_LIST_DIR}/PackageTest.cc)
sorvek_add_gtest(PortTCPTest ${CMAKE_CURRENT_LIST_DIR}/PortTCPTest.cc)
sorvek_add_gtest(PortTCPServerTest ${CMAKE_CURRENT_LIST_DIR}/PortTCPServerTest.cc)
sorvek_add_gtest(PortTCPClientTest ${CMAKE_CURRENT_LIST_DIR}/PortTCPClientTest.cc)
