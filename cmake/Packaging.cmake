# Debian packages of the library, made with CPack from the installation components:
#   libsorvekframework4      the shared library (component Runtime)
#   libsorvekframework-dev   headers, CMake package, pkg-config file and examples
#                            (component Development), depending on the exact runtime
#   sorvek-tools             the command-line tools, the Wireshark dissector, their man
#                            pages, bash completion and docs/tools.md (component Tools,
#                            when SORVEK_BUILD_TOOLS is on), depending on the exact runtime
# Build them in a configured build tree with `cpack -G DEB` (see the README).
set(CPACK_PACKAGE_NAME libsorvekframework)
set(CPACK_PACKAGE_VENDOR "Sorvek Framework maintainers")
set(CPACK_PACKAGE_CONTACT "Sorvek Framework maintainers <maintainers@sorvek.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL Runtime Development)
if(SORVEK_BUILD_TOOLS)
    list(APPEND CPACK_COMPONENTS_ALL Tools)
endif()
set(CPACK_DEB_COMPONENT_INSTALL ON)
# Packaged binaries without their debugging sections, as Debian ships them.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://sorvek.invalid/framework")

set(SORVEK_DEB_RUNTIME libsorvekframework${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${SORVEK_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# Debian 12's runtime packages of what the library links: the C and C++ runtimes,
# libpng and tinyxml2 (the SCP parser's XML reader).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS
    "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12), libpng16-16 (>= 1.6.2), libtinyxml2-9 (>= 9.0.0)")
# A shlibs file and ldconfig in postinst and postrm, so that the loader's cache knows
# the library (made with the tools file and readelf).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "The shared library on which the modules of the simulation are built: plug-in\n\
loading and the frame loop, named connections, SCP and RDB messages, diagnostics,\n\
geometry and images.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libsorvekframework-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "${SORVEK_DEB_RUNTIME} (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "Development files of the Sorvek Framework: the headers, the CMake package\n\
SorvekFramework, the pkg-config file and commented examples (a plug-in, a host,\n\
an RDB shared-memory writer and reader, an RDB file dump).")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME sorvek-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
# The exact runtime; the packages of every other library the tools load (the C and C++
# runtimes, SQLite, and whatever a tool added later links) come from dpkg-shlibdeps,
# which skips the framework's own library in the build tree.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${SORVEK_DEB_RUNTIME} (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "tshark | wireshark, bash-completion, sqlite3")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "Command-line tools of the Sorvek Framework: sorvek-rdbdump prints a module's RDB\n\
messages, sorvek-record records RDB and SCP messages into SQLite, sorvek-replay plays\n\
a recording back, sorvek-info summarises one, sorvek-scpsend sends SCP commands,\n\
sorvek-monitor shows a running simulation in the browser and to Foxglove clients, and\n\
sorvek-dds-bridge carries it to DDS with ROS 2 names (where they are built); with the\n\
Wireshark dissector of the framework's messages, man pages, bash completion and the\n\
tools' guides.")
# The Python package (python/), when it is built: python3-sorvekframework (component
# Python), for Debian's Python 3.11, beside the runtime library of the same version.
if(SORVEK_PYTHON_BUILT)
    list(APPEND CPACK_COMPONENTS_ALL Python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-sorvekframework)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
        "${SORVEK_DEB_RUNTIME} (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}), python3 (>= ${SORVEK_PYTHON_VERSION}), python3 (<< ${SORVEK_PYTHON_NEXT_VERSION}), python3-numpy, libsqlite3-0 (>= 3.40), libc6 (>= 2.34), libstdc++6 (>= 12)")
    set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-pandas, python3-pytest")
    set(CPACK_DEBIAN_PYTHON_DESCRIPTION
        "Python bindings of the Sorvek Framework (import sorvek): RDB messages as numpy\n\
views and composed from numpy arrays, shared-memory readers and writers, network\n\
sources and targets, SCP commands and recordings of sorvek-record.")
endif()

include(CPack)
