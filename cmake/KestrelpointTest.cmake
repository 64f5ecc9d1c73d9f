include(GoogleTest)

# kp_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [QT])
# One test executable per unit; every TEST becomes its own CTest test.
# QT: the test runs inside a QApplication on the offscreen platform (tests/console/qt_test_main.cpp
# gives the main), and moc runs on its sources.
function(kp_add_test name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_QT)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/console/qt_test_main.cpp)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Test GTest::gtest GTest::gmock)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    set(qt_properties ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  else()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    set(qt_properties "")
  endif()
  # CaseName.h, which names the cases of every table, is in tests/support.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(${name} PRIVATE
    KP_BINARY_DIR="${CMAKE_BINARY_DIR}"
    KP_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  # Cases are named by test::NameOf (tests/support/CaseName.h); a table without names lists by
  # index rather than by a dump of its values' bytes.
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES LABELS "${labels}" TIMEOUT 300 ${qt_properties})
endfunction()
