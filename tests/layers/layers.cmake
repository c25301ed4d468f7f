# Util, Com and Framework are built as separate object libraries: a lower layer's
# sources compile without the folders of the layers above (an include upward fails).
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
    add_test(NAME LayerTest.NoLayerCompilesAnIncludeOfALayerAboveIt
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_layers.py
                     ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
    set_tests_properties(LayerTest.NoLayerCompilesAnIncludeOfALayerAboveIt PROPERTIES TIMEOUT 120)
endif()
