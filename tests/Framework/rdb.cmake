sorvek_add_gtest(RDBHandlerTest ${CMAKE_CURRENT_LIST_DIR}/RDBHandlerTest.cc)
sorvek_add_gtest(RDBHandlerPrintTest ${CMAKE_CURRENT_LIST_DIR}/RDBHandlerPrintTest.cc)
sorvek_add_gtest(RDBHandlerFuzzTest ${CMAKE_CURRENT_LIST_DIR}/RDBHandlerFuzzTest.cc)
sorvek_add_gtest(RdbFieldsTest ${CMAKE_CURRENT_LIST_DIR}/RdbFieldsTest.cc)
