# Large incomplete frames through the TCP push-back, over real loopback sockets.
sorvek_add_gtest(PortTCPPushBackTest ${CMAKE_CURRENT_LIST_DIR}/PortTCPPushBackTest.cc)
