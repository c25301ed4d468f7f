sorvek_add_gtest(ErrorBaseTest ${CMAKE_CURRENT_LIST_DIR}/ErrorBaseTest.cc)
sorvek_add_gtest(ErrorTest ${CMAKE_CURRENT_LIST_DIR}/ErrorTest.cc)
sorvek_add_gtest(ClockTest ${CMAKE_CURRENT_LIST_DIR}/ClockTest.cc)
sorvek_add_gtest(ScannerTest ${CMAKE_CURRENT_LIST_DIR}/ScannerTest.cc)
