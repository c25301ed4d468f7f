# The library's bounded waits under a step of the time of day. The executable
# replaces the C library's time-of-day calls, so it holds nothing else.
sorvek_add_gtest(ClockStepTest ${CMAKE_CURRENT_LIST_DIR}/ClockStepTest.cc)
