# What goes with the command-line tools (component Tools, the package sorvek-tools):
# a man page per tool (tools/man/<program>.1, compressed as Debian ships them), the bash completion
# (tools/completion, installed under each tool's name, where bash-completion looks it
# up) and the tools' guide docs/tools.md, which their --help texts point to (with the
# guides of the tools that have their own).
find_program(SORVEK_GZIP gzip REQUIRED)
file(GLOB SORVEK_MAN_PAGES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tools/man/*.1)
set(SORVEK_MAN_OUTPUTS)
set(SORVEK_DOCUMENTED_TOOLS)
foreach(page IN LISTS SORVEK_MAN_PAGES)
    get_filename_component(name ${page} NAME)
    # The page of a program this tree does not build (one that needs an optional
    # library) stays out.
    get_filename_component(program ${page} NAME_WE)
    if(NOT TARGET ${program})
        continue()
    endif()
    list(APPEND SORVEK_DOCUMENTED_TOOLS ${program})
    set(out ${CMAKE_CURRENT_BINARY_DIR}/tools/man/${name})
    add_custom_command(OUTPUT ${out}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${page} ${out}
        COMMAND ${SORVEK_GZIP} -9 -n -f ${out}
        DEPENDS ${page}
        COMMENT "Compressing the man page ${name}"
        VERBATIM)
    list(APPEND SORVEK_MAN_OUTPUTS ${out}.gz)
endforeach()
add_custom_target(sorvek_man_pages ALL DEPENDS ${SORVEK_MAN_OUTPUTS})
install(FILES ${SORVEK_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Tools)

# The completion under the name of every program that has its page.
foreach(tool IN LISTS SORVEK_DOCUMENTED_TOOLS)
    install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/tools/completion/sorvek-tools.bash
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${tool} COMPONENT Tools)
endforeach()
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/docs/tools.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Tools)
# The guides of the DDS bridge and the monitor, which their pages point to.
if(TARGET sorvek-dds-bridge)
    install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/docs/dds-bridge.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Tools)
endif()
if(TARGET sorvek-monitor)
    install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/docs/monitor.md ${CMAKE_CURRENT_SOURCE_DIR}/docs/monitor.png
            DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Tools)
endif()
