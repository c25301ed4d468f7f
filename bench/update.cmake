# The handler's update cycle: RDB messages through update() against plain recv; idle updates.
sorvek_add_bench(update_bench ${CMAKE_CURRENT_LIST_DIR}/update_bench.cc)
