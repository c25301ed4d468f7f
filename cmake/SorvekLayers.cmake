# sorvek_add_layer(<target> DIR <folder> [DEPENDS <lower layers...>]
#                  [INCLUDES <more directories...>] [LIBRARIES <libraries...>])
#
# One layer of the library as an OBJECT library: the sources of <folder>/src, compiled
# with the layer's own headers (<folder>/inc and <folder>/src), the headers of the
# layers it DEPENDS on and the INCLUDES it names, and nothing else. A layer's headers,
# public and internal, are visible to itself and to the layers above it; a layer never
# sees the folders of the layers above it, so an include upward does not compile.
# LIBRARIES are the outside libraries the layer's sources use (they come along when
# the layer is linked into the shared library).
function(sorvek_add_layer target)
    cmake_parse_arguments(PARSE_ARGV 1 LAYER "" "DIR" "DEPENDS;INCLUDES;LIBRARIES")
    file(GLOB sources CONFIGURE_DEPENDS ${LAYER_DIR}/src/*.cc)
    add_library(${target} OBJECT ${sources})
    # Only what carries SORVEK_API leaves the library; inline members stay in each user.
    set_target_properties(${target} PROPERTIES
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    target_include_directories(${target} PUBLIC
        $<BUILD_INTERFACE:${LAYER_DIR}/inc>
        $<BUILD_INTERFACE:${LAYER_DIR}/src>)
    foreach(dir IN LISTS LAYER_INCLUDES)
        target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${dir}>)
    endforeach()
    target_link_libraries(${target} PUBLIC ${LAYER_DEPENDS} PRIVATE ${LAYER_LIBRARIES})
endfunction()
