# The factory macro SORVEK_PLUGIN: a plug-in made with it in a hidden-visibility
# library loads; misuses of it do not compile. Uses the plug-ins of host.cmake.
add_library(host_plugin_macro MODULE ${CMAKE_CURRENT_LIST_DIR}/plugins/MacroPlugin.cc)
target_link_libraries(host_plugin_macro PRIVATE SorvekFramework)
set_target_properties(host_plugin_macro PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

sorvek_add_gtest(PluginMacroTest ${CMAKE_CURRENT_LIST_DIR}/PluginMacroTest.cc)
target_link_libraries(PluginMacroTest PRIVATE host_call_log ${CMAKE_DL_LIBS})
target_compile_definitions(PluginMacroTest PRIVATE ${HOST_PLUGIN_DEFINITIONS}
    HOST_PLUGIN_MACRO="$<TARGET_FILE:host_plugin_macro>" SORVEK_PROJECT_VERSION="${PROJECT_VERSION}")
add_dependencies(PluginMacroTest host_plugin_macro host_plugin_no_factory)

add_test(NAME PluginMacroTest.MisusesOfTheFactoryMacroDoNotCompile
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/plugins/macro_misuse.sh ${CMAKE_CXX_COMPILER}
                 "$<JOIN:$<TARGET_PROPERTY:SorvekFramework,INTERFACE_INCLUDE_DIRECTORIES>,:>")
