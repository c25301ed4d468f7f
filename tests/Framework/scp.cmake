# SCP: message bytes, the element table, the parser's walk and getters, and a
# mutation test of texts and packages.

# The message test also checks the size rule of the internal message helpers, which
# the library does not export; it is built with its own copy of them.
sorvek_add_gtest(ScpMessageTest ${CMAKE_CURRENT_LIST_DIR}/ScpMessageTest.cc
                 ${PROJECT_SOURCE_DIR}/Framework/src/ScpMessage.cc)
sorvek_add_gtest(ScpParserTest ${CMAKE_CURRENT_LIST_DIR}/ScpParserTest.cc)
sorvek_add_gtest(ScpParserMutationTest ${CMAKE_CURRENT_LIST_DIR}/ScpParserMutationTest.cc)
