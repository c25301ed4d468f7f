# readPNG's pixel limit against crafted headers.
sorvek_add_gtest(ImagePngLimitTest ${CMAKE_CURRENT_LIST_DIR}/ImagePngLimitTest.cc)
target_link_libraries(ImagePngLimitTest PRIVATE PNG::PNG)
