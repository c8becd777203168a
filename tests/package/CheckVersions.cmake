# The version is written once, in CMakeLists.txt's project(); everything else that states it
# must agree: the package's changelog, the metainfo's newest release, and what both programs
# print for --version.
# cmake -DVERSION=… -DSOURCE_DIR=… -DKELVO=… -DKELVO_DATA=… -P CheckVersions.cmake
set(failures "")

file(STRINGS ${SOURCE_DIR}/debian/changelog first LIMIT_COUNT 1)
if(NOT first MATCHES "^kelvo \\(([^)]+)\\)")
    string(APPEND failures "debian/changelog: no version in its first line: ${first}\n")
elseif(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    string(APPEND failures "debian/changelog says ${CMAKE_MATCH_1}\n")
endif()

file(READ ${SOURCE_DIR}/resources/org.example.Kelvo.metainfo.xml metainfo)
if(NOT metainfo MATCHES "<release version=\"([^\"]+)\"")
    string(APPEND failures "the metainfo names no release\n")
elseif(NOT CMAKE_MATCH_1 STREQUAL VERSION)
    string(APPEND failures "the metainfo's newest release is ${CMAKE_MATCH_1}\n")
endif()

foreach(program KELVO KELVO_DATA)
    get_filename_component(name ${${program}} NAME)
    execute_process(COMMAND ${${program}} --version OUTPUT_VARIABLE out RESULT_VARIABLE code)
    if(NOT code EQUAL 0 OR NOT out STREQUAL "${name} ${VERSION}\n")
        string(APPEND failures "${name} --version gave \"${out}\" (exit ${code})\n")
    endif()
endforeach()

if(failures)
    message(FATAL_ERROR "The version is ${VERSION} in CMakeLists.txt, but:\n${failures}")
endif()
