include(GoogleTest)

# What every test of a sanitizer build runs with: stop at the first finding with its stack, and
# suppressions for what third-party libraries leak or race (tests/sanitizers). Programs a test
# starts (the built server and console) inherit them. verify_asan_link_order=0: an end-to-end test
# preloads nss_wrapper into the server, ahead of the ASan runtime.
set(kp_sanitizers_dir ${PROJECT_SOURCE_DIR}/tests/sanitizers)
if(KP_SANITIZE STREQUAL "address")
  set(KP_SANITIZER_ENVIRONMENT
    "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:check_initialization_order=1:verify_asan_link_order=0"
    "LSAN_OPTIONS=suppressions=${kp_sanitizers_dir}/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
elseif(KP_SANITIZE STREQUAL "thread")
  set(KP_SANITIZER_ENVIRONMENT
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${kp_sanitizers_dir}/tsan.supp")
else()
  set(KP_SANITIZER_ENVIRONMENT "")
endif()

# kp_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [QT] [THREADED])
# One test executable per unit; every TEST becomes its own CTest test, labelled "unit" unless
# LABELS says otherwise (e.g. "e2e").
# QT: the test runs inside a QApplication on the offscreen platform (tests/console/qt_test_main.cpp
# gives the main), and moc runs on its sources.
# THREADED: the unit runs threads of its own; the test is also labelled "threaded", which the
# ThreadSanitizer build (preset tsan) builds (target kp_threaded_tests) and runs.
function(kp_add_test name)
  cmake_parse_arguments(ARG "QT;THREADED" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set(environment ${KP_SANITIZER_ENVIRONMENT})
  if(ARG_QT)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/console/qt_test_main.cpp)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Widgets Qt6::Test GTest::gtest GTest::gmock)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    list(APPEND environment "QT_QPA_PLATFORM=offscreen")
  else()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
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
  if(ARG_THREADED)
    list(APPEND labels threaded)
    add_dependencies(kp_threaded_tests ${name})
  endif()
  # Cases are named by test::NameOf (tests/support/CaseName.h); a table without names lists by
  # index rather than by a dump of its values' bytes.
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES TIMEOUT 300)
  # gtest_discover_tests splits list values of PROPERTIES apart, so the labels and the environment
  # are set by a script that CTest reads after the tests are discovered.
  set(properties ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(CONFIGURE OUTPUT ${properties} CONTENT [=[
if(@name@_TESTS)
  set_tests_properties(${@name@_TESTS} PROPERTIES LABELS [==[@labels@]==] ENVIRONMENT [==[@environment@]==])
endif()
]=] @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties})
endfunction()
