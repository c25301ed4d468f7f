# The Python package's tests: pytest, run by ctest, one ctest test per test file. They
# need the package (SORVEK_PYTHON_BUILT), the tools and, for the scenario, the demo.
if(NOT SORVEK_PYTHON_BUILT)
    return()
endif()

add_executable(sorvek_python_peer ${CMAKE_CURRENT_LIST_DIR}/PythonPeer.cc)
target_link_libraries(sorvek_python_peer PRIVATE SorvekFramework)

# In the sanitizer tree the interpreter is not instrumented: the package's module then
# needs the sanitizer runtimes loaded first (LD_PRELOAD), and the interpreter's own
# allocations, which it never frees at exit, are not leaks of ours.
set(SORVEK_PYTHON_TEST_ENV
    PYTHONPATH=${SORVEK_PYTHON_BUILD_DIR}
    PYTHONDONTWRITEBYTECODE=1
    SORVEK_BUILD_DIR=${PROJECT_BINARY_DIR}
    SORVEK_PYTHON_PEER=$<TARGET_FILE:sorvek_python_peer>
    SORVEK_PYTHON_LAYOUT_ORACLE=$<TARGET_FILE:sorvek_python_layout_oracle>)
set(SORVEK_PYTHON_TEST_ENV_MODIFICATION "")
set(SORVEK_PYTHON_PRELOAD "")
if(SORVEK_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE SORVEK_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
                    OUTPUT_VARIABLE SORVEK_UBSAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${SORVEK_ASAN_RUNTIME}" OR NOT EXISTS "${SORVEK_ASAN_RUNTIME}"
       OR NOT IS_ABSOLUTE "${SORVEK_UBSAN_RUNTIME}" OR NOT EXISTS "${SORVEK_UBSAN_RUNTIME}")
        message(STATUS "Python tests not run in this tree: the sanitizer runtimes cannot be found to preload")
        return()
    endif()
    set(SORVEK_PYTHON_PRELOAD "LD_PRELOAD=${SORVEK_ASAN_RUNTIME}:${SORVEK_UBSAN_RUNTIME}" ASAN_OPTIONS=detect_leaks=0)
    list(APPEND SORVEK_PYTHON_TEST_ENV "LD_PRELOAD=${SORVEK_ASAN_RUNTIME}:${SORVEK_UBSAN_RUNTIME}")
    set(SORVEK_PYTHON_TEST_ENV_MODIFICATION "ASAN_OPTIONS=string_append::detect_leaks=0")
endif()

# The layout oracle, generated from the field tables of the built package.
set(SORVEK_PYTHON_ORACLE_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/PythonLayoutOracle.cc)
add_custom_command(OUTPUT ${SORVEK_PYTHON_ORACLE_SOURCE}
    COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${SORVEK_PYTHON_BUILD_DIR} ${SORVEK_PYTHON_PRELOAD}
            ${SORVEK_PYTHON_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/make_layout_oracle.py ${SORVEK_PYTHON_ORACLE_SOURCE}
    DEPENDS sorvek_python ${CMAKE_CURRENT_LIST_DIR}/make_layout_oracle.py VERBATIM)
add_executable(sorvek_python_layout_oracle ${SORVEK_PYTHON_ORACLE_SOURCE})
target_link_libraries(sorvek_python_layout_oracle PRIVATE SorvekFramework)

file(GLOB SORVEK_PYTHON_TEST_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.py)
foreach(file IN LISTS SORVEK_PYTHON_TEST_FILES)
    get_filename_component(name ${file} NAME_WE)
    add_test(NAME Python.${name}
             COMMAND ${SORVEK_PYTHON_EXECUTABLE} -m pytest -q -p no:cacheprovider ${file}
             WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
    set_tests_properties(Python.${name} PROPERTIES TIMEOUT 120 ENVIRONMENT "${SORVEK_PYTHON_TEST_ENV}")
    if(SORVEK_PYTHON_TEST_ENV_MODIFICATION)
        set_tests_properties(Python.${name} PROPERTIES ENVIRONMENT_MODIFICATION
                             "${SORVEK_PYTHON_TEST_ENV_MODIFICATION}")
    endif()
endforeach()
