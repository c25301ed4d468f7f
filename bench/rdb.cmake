# Composing and parsing a frame of 1000 extended object states with the RDB handler,
# against memcpy of the same bytes and a hand-written loop over them.
sorvek_add_bench(rdb_bench ${CMAKE_CURRENT_LIST_DIR}/rdb_bench.cc)
