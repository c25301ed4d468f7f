# The library's internal bounded wait (header-only, from Util/src).
sorvek_add_gtest(BoundedWaitTest ${CMAKE_CURRENT_LIST_DIR}/BoundedWaitTest.cc)
