# Fuzz smoke: every harness of fuzz/ built with the suite's compiler (and, in the
# sanitizer build, its sanitizers) against fuzz/ReplayMain.cc instead of libFuzzer,
# run over the seeds that fuzz_make_seeds writes and a fixed set of variants of
# each. It keeps the harnesses building and their seeds valid without clang; the
# coverage-guided runs are fuzz/run.sh (docs/fuzzing.md).

set(SORVEK_FUZZ_SRC ${PROJECT_SOURCE_DIR}/fuzz)
set(SORVEK_FUZZ_SEEDS ${CMAKE_CURRENT_BINARY_DIR}/fuzz-seeds)

function(sorvek_fuzz_smoke_target target)
    add_executable(${target} ${ARGN})
    target_link_libraries(${target} PRIVATE SorvekFramework SorvekFrameworkInternal)
    target_include_directories(${target} PRIVATE ${SORVEK_FUZZ_SRC}
        ${PROJECT_SOURCE_DIR}/Libs/CommonLibs/Util/src
        ${PROJECT_SOURCE_DIR}/Libs/CommonLibs/Com/src
        ${PROJECT_SOURCE_DIR}/Framework/src)
endfunction()

sorvek_fuzz_smoke_target(fuzz_smoke_make_seeds ${SORVEK_FUZZ_SRC}/make_seeds.cc)
if(TARGET sorvek_tool_support)
    target_compile_definitions(fuzz_smoke_make_seeds PRIVATE SORVEK_FUZZ_RECORDINGS=1)
    target_link_libraries(fuzz_smoke_make_seeds PRIVATE sorvek_tool_support)
endif()
add_test(NAME fuzz_smoke.seeds
         COMMAND sh -c "rm -rf \"$1\" && exec \"$0\" \"$1\"" $<TARGET_FILE:fuzz_smoke_make_seeds> ${SORVEK_FUZZ_SEEDS})
set_tests_properties(fuzz_smoke.seeds PROPERTIES FIXTURES_SETUP sorvek_fuzz_seeds TIMEOUT 120)

# <harness> <variants per seed>: the variants keep each test within a few seconds
# in the sanitizer build.
set(SORVEK_FUZZ_SMOKE
    rdb_parse 300
    rdb_shm 200
    rgbe_read 1000
    image_convert 1000
    scp_package 2000
    net_package 300
    com_receive 400
    command_text 3000)
if(TARGET sorvek_tool_support)
    list(APPEND SORVEK_FUZZ_SMOKE recording_read 100 tool_stream 1000)
endif()
while(SORVEK_FUZZ_SMOKE)
    list(POP_FRONT SORVEK_FUZZ_SMOKE name variants)
    sorvek_fuzz_smoke_target(fuzz_smoke_${name} ${SORVEK_FUZZ_SRC}/${name}_fuzz.cc ${SORVEK_FUZZ_SRC}/ReplayMain.cc)
    if(name STREQUAL "recording_read" OR name STREQUAL "tool_stream")
        target_link_libraries(fuzz_smoke_${name} PRIVATE sorvek_tool_support)
    endif()
    add_test(NAME fuzz_smoke.${name}
             COMMAND fuzz_smoke_${name} -mutations=${variants} ${SORVEK_FUZZ_SEEDS}/${name})
    set_tests_properties(fuzz_smoke.${name} PROPERTIES FIXTURES_REQUIRED sorvek_fuzz_seeds TIMEOUT 120
                         PASS_REGULAR_EXPRESSION "[1-9][0-9]* inputs, [0-9]+ runs")
endwhile()
