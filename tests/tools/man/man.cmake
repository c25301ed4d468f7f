# The tools' man pages (tools/man, one per program of the same name) and bash
# completion (tools/completion), checked against each tool's --help: every program the
# tree builds that has a page (the package test checks that every packaged program has
# one).
if(TARGET sorvek-rdbdump)
    find_program(SORVEK_MAN man)
    file(GLOB SORVEK_TEST_MAN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/man/*.1)
    set(SORVEK_TEST_DOCUMENTED_TOOLS)
    foreach(page IN LISTS SORVEK_TEST_MAN_PAGES)
        get_filename_component(tool ${page} NAME_WE)
        if(NOT TARGET ${tool})
            continue()
        endif()
        list(APPEND SORVEK_TEST_DOCUMENTED_TOOLS $<TARGET_FILE:${tool}>)
        set(name ManPageTest.RendersWithoutWarningsAndNamesEveryOption/${tool})
        add_test(NAME ${name}
                 COMMAND ${CMAKE_CURRENT_LIST_DIR}/man_page_test.sh $<TARGET_FILE:${tool}>
                         ${page})
        set_tests_properties(${name} PROPERTIES TIMEOUT 60)
        if(NOT SORVEK_MAN)
            set_tests_properties(${name} PROPERTIES DISABLED ON)
        endif()
    endforeach()
    add_test(NAME CompletionTest.OffersEveryOptionEndpointFormAndRecording
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/completion_test.sh
                     ${PROJECT_SOURCE_DIR}/tools/completion/sorvek-tools.bash
                     ${SORVEK_TEST_DOCUMENTED_TOOLS})
    set_tests_properties(CompletionTest.OffersEveryOptionEndpointFormAndRecording PROPERTIES TIMEOUT 60)
endif()
