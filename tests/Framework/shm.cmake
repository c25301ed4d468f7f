sorvek_add_gtest(ShdMemTest ${CMAKE_CURRENT_LIST_DIR}/ShdMemTest.cc)
sorvek_add_gtest(RDBHandlerShmTest ${CMAKE_CURRENT_LIST_DIR}/RDBHandlerShmTest.cc)
sorvek_add_gtest(RDBShmReaderTest ${CMAKE_CURRENT_LIST_DIR}/RDBShmReaderTest.cc)
