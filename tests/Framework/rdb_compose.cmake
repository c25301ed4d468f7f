# The handler's own message against the class-level composition.
sorvek_add_gtest(RDBHandlerComposeTest ${CMAKE_CURRENT_LIST_DIR}/RDBHandlerComposeTest.cc)
