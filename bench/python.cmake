# The Python package against the library (bench/python_bench.py runs both sides): the
# C++ side parses a frame of object states with the RDB handler.
if(SORVEK_PYTHON_BUILT)
    sorvek_add_bench(python_bench ${CMAKE_CURRENT_LIST_DIR}/python_bench.cc)
endif()
