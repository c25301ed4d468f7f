# SCP: message bytes, the element table, the parser's walk and getters, and a
# mutation test of texts and packages.
sorvek_add_gtest(ScpMessageTest ${CMAKE_CURRENT_LIST_DIR}/ScpMessageTest.cc)
sorvek_add_gtest(ScpParserTest ${CMAKE_CURRENT_LIST_DIR}/ScpParserTest.cc)
sorvek_add_gtest(ScpParserMutationTest ${CMAKE_CURRENT_LIST_DIR}/ScpParserMutationTest.cc)
