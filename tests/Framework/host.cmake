# Module host: base classes, plug-in wrapper and controller, tested against real
# plug-in libraries loaded through the dynamic loader.

# The journal of plug-in calls, shared by the test programs and the plug-ins.
add_library(host_call_log SHARED ${CMAKE_CURRENT_LIST_DIR}/plugins/HostCallLog.cc)
target_include_directories(host_call_log PUBLIC ${CMAKE_CURRENT_LIST_DIR}/plugins)

function(host_add_plugin target source)
    add_library(${target} MODULE ${CMAKE_CURRENT_LIST_DIR}/plugins/${source})
    target_link_libraries(${target} PRIVATE SorvekFramework host_call_log)
    target_compile_definitions(${target} PRIVATE ${ARGN})
endfunction()

host_add_plugin(host_plugin_ok RecordingPlugin.cc HOST_PLUGIN_LABEL="ok" HOST_PLUGIN_REVISION="1.2.3-test")
# A soname lets the loader find the library by its bare name once it is loaded.
target_link_options(host_plugin_ok PRIVATE -Wl,-soname,libhost_plugin_ok.so)
host_add_plugin(host_plugin_second RecordingPlugin.cc HOST_PLUGIN_LABEL="second")
host_add_plugin(host_plugin_no_module RecordingPlugin.cc HOST_PLUGIN_LABEL="no_module" HOST_PLUGIN_NULL_FACTORY)
host_add_plugin(host_plugin_init_fails RecordingPlugin.cc HOST_PLUGIN_LABEL="init_fails" HOST_PLUGIN_INIT=false)
host_add_plugin(host_plugin_setname_fails RecordingPlugin.cc HOST_PLUGIN_LABEL="setname_fails"
                HOST_PLUGIN_SETNAME=false)
host_add_plugin(host_plugin_unload_fails RecordingPlugin.cc HOST_PLUGIN_LABEL="unload_fails"
                HOST_PLUGIN_UNLOAD=false)
host_add_plugin(host_plugin_persistent RecordingPlugin.cc HOST_PLUGIN_LABEL="persistent"
                HOST_PLUGIN_PERSISTENT=true)
host_add_plugin(host_plugin_no_factory NoFactoryPlugin.cc)
host_add_plugin(host_plugin_null_symbol NullSymbolPlugin.cc)

set(HOST_PLUGINS host_plugin_ok host_plugin_second host_plugin_no_module host_plugin_init_fails
    host_plugin_setname_fails host_plugin_unload_fails host_plugin_persistent host_plugin_no_factory
    host_plugin_null_symbol)
set(HOST_PLUGIN_DEFINITIONS HOST_PLUGIN_DIR="$<TARGET_FILE_DIR:host_plugin_ok>"
    HOST_PLUGIN_OK_NAME="$<TARGET_FILE_NAME:host_plugin_ok>"
    HOST_PLUGIN_MISSING="$<TARGET_FILE_DIR:host_plugin_ok>/libhost_plugin_not_built.so")
foreach(plugin IN LISTS HOST_PLUGINS)
    string(TOUPPER ${plugin} define)
    list(APPEND HOST_PLUGIN_DEFINITIONS ${define}="$<TARGET_FILE:${plugin}>")
endforeach()

foreach(test BaseClassTest PluginTest WrapperTest ControllerTest)
    sorvek_add_gtest(${test} ${CMAKE_CURRENT_LIST_DIR}/${test}.cc)
    target_link_libraries(${test} PRIVATE host_call_log ${CMAKE_DL_LIBS})
    target_compile_definitions(${test} PRIVATE ${HOST_PLUGIN_DEFINITIONS})
    add_dependencies(${test} ${HOST_PLUGINS})
endforeach()
