# The NO_COLOR convention of the reporters, each case in a child process.
sorvek_add_gtest(NoColorTest ${CMAKE_CURRENT_LIST_DIR}/NoColorTest.cc)
