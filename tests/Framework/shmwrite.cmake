# The shared-memory writer's one-call operation, the segment's extent and the
# failure reasons of writer and reader; the cross-process protocol and dead readers.
sorvek_add_gtest(RDBShmWriteTest ${CMAKE_CURRENT_LIST_DIR}/RDBShmWriteTest.cc)
sorvek_add_gtest(RDBShmProcessTest ${CMAKE_CURRENT_LIST_DIR}/RDBShmProcessTest.cc)
# Holders that cannot release a buffer: a killed writer's lock, readers that left.
sorvek_add_gtest(RDBShmStaleTest ${CMAKE_CURRENT_LIST_DIR}/RDBShmStaleTest.cc)
# Readers that sleep on a buffer's flags word and the writers that wake them.
sorvek_add_gtest(RDBShmWakeTest ${CMAKE_CURRENT_LIST_DIR}/RDBShmWakeTest.cc)
# Messages composed in a lent buffer and read where they lie.
sorvek_add_gtest(RDBShmLoanTest ${CMAKE_CURRENT_LIST_DIR}/RDBShmLoanTest.cc)
