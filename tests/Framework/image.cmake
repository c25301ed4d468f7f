# Image buffers: conversion, SGI, RGBE and PNG files, and the RGBE codec.
sorvek_add_gtest(ImageTest ${CMAKE_CURRENT_LIST_DIR}/ImageTest.cc)
sorvek_add_gtest(ImageFileTest ${CMAKE_CURRENT_LIST_DIR}/ImageFileTest.cc)
# The file tests write their PNG input with libpng directly.
target_link_libraries(ImageFileTest PRIVATE PNG::PNG)
sorvek_add_gtest(RgbeTest ${CMAKE_CURRENT_LIST_DIR}/RgbeTest.cc)
