# Net messages, their framing, command texts and the message handler, between
# real processes over loopback (and the private test interface).
sorvek_add_gtest(NetMessageTest ${CMAKE_CURRENT_LIST_DIR}/NetMessageTest.cc)
sorvek_add_gtest(NetPackageTest ${CMAKE_CURRENT_LIST_DIR}/NetPackageTest.cc)
sorvek_add_gtest(MessageParserTest ${CMAKE_CURRENT_LIST_DIR}/MessageParserTest.cc)
sorvek_add_gtest(NetCommandTest ${CMAKE_CURRENT_LIST_DIR}/NetCommandTest.cc)
sorvek_add_gtest(ComHandlerTest ${CMAKE_CURRENT_LIST_DIR}/ComHandlerTest.cc)
sorvek_add_gtest(ComHandlerSendTest ${CMAKE_CURRENT_LIST_DIR}/ComHandlerSendTest.cc)
