# The frame loop and a module host end to end: a derived controller with a real
# plug-in library and a derived communicator, with peers in other processes.
# (After host.cmake, which builds the plug-ins and names them.)
sorvek_add_gtest(ModuleHostTest ${CMAKE_CURRENT_LIST_DIR}/ModuleHostTest.cc)
target_link_libraries(ModuleHostTest PRIVATE host_call_log)
target_compile_definitions(ModuleHostTest PRIVATE ${HOST_PLUGIN_DEFINITIONS})
add_dependencies(ModuleHostTest ${HOST_PLUGINS})
