# Net messages, their framing, command texts and the message handler, between
# real processes over loopback (and the private test interface).
sorvek_add_gtest(NetMessageTest ${CMAKE_CURRENT_LIST_DIR}/NetMessageTest.cc)
sorvek_add_gtest(NetPackageTest ${CMAKE_CURRENT_LIST_DIR}/NetPackageTest.cc)
sorvek_add_gtest(FramingTest ${CMAKE_CURRENT_LIST_DIR}/FramingTest.cc)
sorvek_add_gtest(MessageParserTest ${CMAKE_CURRENT_LIST_DIR}/MessageParserTest.cc)
sorvek_add_gtest(NetCommandTest ${CMAKE_CURRENT_LIST_DIR}/NetCommandTest.cc)
sorvek_add_gtest(ComHandlerTest ${CMAKE_CURRENT_LIST_DIR}/ComHandlerTest.cc)
sorvek_add_gtest(ComHandlerSendTest ${CMAKE_CURRENT_LIST_DIR}/ComHandlerSendTest.cc)
sorvek_add_gtest(ComHandlerDispatchTest ${CMAKE_CURRENT_LIST_DIR}/ComHandlerDispatchTest.cc)
sorvek_add_gtest(ComHandlerRemovalTest ${CMAKE_CURRENT_LIST_DIR}/ComHandlerRemovalTest.cc)
sorvek_add_gtest(ComHandlerReceiveTest ${CMAKE_CURRENT_LIST_DIR}/ComHandlerReceiveTest.cc)
# The port server of the port-request tests: a small program of its own.
add_executable(TestPortServer ${CMAKE_CURRENT_LIST_DIR}/TestPortServer.cc)
target_link_libraries(TestPortServer PRIVATE SorvekFramework)
sorvek_add_gtest(ComHandlerRequestTest ${CMAKE_CURRENT_LIST_DIR}/ComHandlerRequestTest.cc)
add_dependencies(ComHandlerRequestTest TestPortServer)
target_compile_definitions(ComHandlerRequestTest PRIVATE SORVEK_TEST_PORT_SERVER="$<TARGET_FILE:TestPortServer>")
