# Box overlap and camera projection, timed against an empty loop of the same length.
sorvek_add_bench(geometry_bench ${CMAKE_CURRENT_LIST_DIR}/geometry_bench.cc)
