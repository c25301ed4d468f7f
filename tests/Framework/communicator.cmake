# The communicator and the frame loop: records, connections over real sockets with
# peers in child processes, shared memory read by other processes, delayed messages.
foreach(test CommunicatorTest CommunicatorShmTest CommunicatorRegistrationTest)
    sorvek_add_gtest(${test} ${CMAKE_CURRENT_LIST_DIR}/${test}.cc)
    target_link_libraries(${test} PRIVATE host_call_log)
endforeach()
