sorvek_add_gtest(FileFinderTest ${CMAKE_CURRENT_LIST_DIR}/FileFinderTest.cc)
