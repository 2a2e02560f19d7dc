# Helpers shared by the subsystems' build files.

include_guard(GLOBAL)

# A static library of firmware (or of the sim/ layer) that the stationfw program links.
# Libraries depend on each other in cycles (the kernel calls the firmware's application hook),
# so the program links them as one group.
function(stationfw_firmware_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/sim/kernel/include
                                            ${CMAKE_SOURCE_DIR}/sim/chip/include ${CMAKE_SOURCE_DIR}/sim/host/include)
  set_property(GLOBAL APPEND PROPERTY STATIONFW_FIRMWARE_LIBS ${name})
endfunction()

# The firmware libraries as one link group, for the program and for tests that boot it.
function(stationfw_link_firmware target)
  get_property(libs GLOBAL PROPERTY STATIONFW_FIRMWARE_LIBS)
  list(JOIN libs "," joined)
  target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,${joined}>" Threads::Threads)
  get_property(extra GLOBAL PROPERTY STATIONFW_EXTERNAL_LIBS)
  if(extra)
    target_link_libraries(${target} PRIVATE ${extra})
  endif()
endfunction()

# An outside library (LibTomCrypt, libcli, ...) that the program must link.
function(stationfw_external_library)
  set_property(GLOBAL APPEND PROPERTY STATIONFW_EXTERNAL_LIBS ${ARGN})
endfunction()

# The product, and the test program: the same firmware plus the test hook (records_test_hook),
# which program tests boot to drive paths such as resets and fatal errors; and stationfw-modules.
# Both link the reference application's entry (app/product_entry.cpp); the V2X test build
# (tests/app/v2x) links its test application in its place.
function(stationfw_add_program)
  set(entry ${CMAKE_SOURCE_DIR}/app/product_entry.cpp)
  add_executable(stationfw ${CMAKE_SOURCE_DIR}/sim/host/main.cpp ${entry})
  target_include_directories(stationfw PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
  stationfw_link_firmware(stationfw)
  add_executable(stationfw_test ${CMAKE_SOURCE_DIR}/sim/host/main.cpp ${entry})
  target_include_directories(stationfw_test PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(stationfw_test PRIVATE records_test_hook nav_test_hook)
  stationfw_link_firmware(stationfw_test)
  # The second program: stationfw plus the unlinked modules' objects (stationfw_module_object).
  get_property(objects GLOBAL PROPERTY STATIONFW_MODULE_OBJECTS)
  if(objects)
    add_executable(stationfw-modules ${CMAKE_SOURCE_DIR}/sim/host/main.cpp ${entry})
    target_include_directories(stationfw-modules PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
    foreach(object IN LISTS objects)
      target_sources(stationfw-modules PRIVATE $<TARGET_OBJECTS:${object}>)
    endforeach()
    stationfw_link_firmware(stationfw-modules)
  endif()
endfunction()

# A GoogleTest binary registered with ctest. Options: LIBS (link), FIRMWARE (link the whole
# firmware group), LABELS.
function(stationfw_add_test name)
  cmake_parse_arguments(T "FIRMWARE" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/sim/kernel/include
                                             ${CMAKE_SOURCE_DIR}/sim/chip/include ${CMAKE_SOURCE_DIR}/sim/host/include
                                             ${CMAKE_SOURCE_DIR})
  if(T_FIRMWARE)
    stationfw_link_firmware(${name})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest Threads::Threads)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# Tests that bind the unit's fixed ports on a shared loopback address run one at a time.
function(stationfw_uses_loopback_ports)
  set_tests_properties(${ARGN} PROPERTIES RESOURCE_LOCK loopback_ports)
endfunction()
