# Coordinates and frames, camera projection and oriented box overlap.
sorvek_add_gtest(CoordFrTest ${CMAKE_CURRENT_LIST_DIR}/CoordFrTest.cc)
sorvek_add_gtest(CoordTransTest ${CMAKE_CURRENT_LIST_DIR}/CoordTransTest.cc)
sorvek_add_gtest(CameraTest ${CMAKE_CURRENT_LIST_DIR}/CameraTest.cc)
sorvek_add_gtest(IntersectionTest ${CMAKE_CURRENT_LIST_DIR}/IntersectionTest.cc)
