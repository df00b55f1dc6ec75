# The window toolkit for every window program: Qt 6, or Qt 5.15 where Qt 6
# cannot run (-DKV_QT=5; the i386 build for period PCs, whose processors lack
# the SSE2 that Debian's i386 Qt 6 needs). The targets use the names both
# versions know (Qt::Widgets, Qt::Gui, Qt::Test); what differs between them
# in C++ lives in uikit/include/kelvane/uikit/qt.h.
#
# Sets KV_QT_FOUND when Qt's Widgets are there; without them the programs
# are built without their windows.
set(KV_QT 6 CACHE STRING "Qt major version of the window programs: 6, or 5 (5.15) for processors without SSE2")
set_property(CACHE KV_QT PROPERTY STRINGS 5 6)
if(KV_QT STREQUAL "6")
  find_package(Qt6 6.2 COMPONENTS Widgets OPTIONAL_COMPONENTS Test)
  set(KV_QT_FOUND ${Qt6_FOUND})
elseif(KV_QT STREQUAL "5")
  find_package(Qt5 5.15 COMPONENTS Widgets OPTIONAL_COMPONENTS Test)
  set(KV_QT_FOUND ${Qt5_FOUND})
else()
  message(FATAL_ERROR "KV_QT is ${KV_QT}: 6 or 5")
endif()
if(NOT KV_QT_FOUND)
  message(STATUS "Qt ${KV_QT} Widgets not found: the programs are built without their windows")
endif()

# kv_add_resources(TARGET NAME PREFIX /p BASE DIR FILES f...): the files,
# named by their path below BASE, as Qt resources :/p/... of TARGET. Through
# an object library: the resources of a static library reach every program
# linked with it, though no code there refers to them.
function(kv_add_resources target name)
  cmake_parse_arguments(R "" "PREFIX;BASE" "FILES" ${ARGN})
  set(body "<RCC>\n  <qresource prefix=\"${R_PREFIX}\">\n")
  foreach(file IN LISTS R_FILES)
    file(RELATIVE_PATH alias ${R_BASE} ${file})
    string(APPEND body "    <file alias=\"${alias}\">${file}</file>\n")
  endforeach()
  string(APPEND body "  </qresource>\n</RCC>\n")
  # Written at configure time: Qt 5 reads the list of files from it there.
  set(qrc ${CMAKE_CURRENT_BINARY_DIR}/${name}.qrc)
  file(CONFIGURE OUTPUT ${qrc} CONTENT "${body}")
  qt_add_resources(sources ${qrc})
  add_library(${target}_${name} OBJECT ${sources})
  target_link_libraries(${target}_${name} PRIVATE Qt::Core)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    target_sources(${target} INTERFACE $<TARGET_OBJECTS:${target}_${name}>)
  else()
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_${name}>)
  endif()
endfunction()
