# The camera's cached projection against gluProject of Debian's GLU (libglu1-mesa-dev),
# which only this benchmark uses; skipped when GLU is not installed.
find_library(SORVEK_GLU_LIBRARY GLU)
find_path(SORVEK_GLU_INCLUDE GL/glu.h)
if(SORVEK_GLU_LIBRARY AND SORVEK_GLU_INCLUDE)
    sorvek_add_bench(projection_bench ${CMAKE_CURRENT_LIST_DIR}/projection_bench.cc)
    target_include_directories(projection_bench PRIVATE ${SORVEK_GLU_INCLUDE})
    target_link_libraries(projection_bench PRIVATE ${SORVEK_GLU_LIBRARY})
else()
    message(STATUS "GLU not found: projection_bench is not built")
endif()
