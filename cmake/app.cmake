# The program: start-up, self-test and the executable `telm`, with its installation.
option(VARKEL_INSTALLED "Build the program to be installed (resources beside the executable)" OFF)
if(VARKEL_INSTALLED)
    target_compile_definitions(varkel_core PRIVATE VARKEL_FROZEN)
endif()

add_library(varkel_telm_app STATIC
    app/telm/startup.h app/telm/startup.cpp app/telm/first_paint.h
    app/telm/selftest.h app/telm/selftest.cpp
    app/telm/warning_log.h app/telm/warning_log.cpp
    app/telm/call_names.h app/telm/call_names.cpp
)
target_link_libraries(varkel_telm_app PUBLIC varkel_telm_ui varkel_docs)

# Function names and source lines in the error log's traces: Boost.Stacktrace
# over the libbacktrace that GCC ships (libgcc-12-dev, which g++ brings), which
# reads the executable's own debug information. Only call_names.cpp sees it.
# Without that library the names come from the dynamic symbol table alone.
find_package(Boost 1.74 REQUIRED)
target_link_libraries(varkel_telm_app PRIVATE Boost::headers ${CMAKE_DL_LIBS})
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libbacktrace.a
                OUTPUT_VARIABLE VARKEL_LIBBACKTRACE OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(VARKEL_LIBBACKTRACE_DIR "${VARKEL_LIBBACKTRACE}" DIRECTORY)
if(IS_ABSOLUTE "${VARKEL_LIBBACKTRACE}" AND EXISTS "${VARKEL_LIBBACKTRACE_DIR}/include/backtrace.h")
    set_source_files_properties(app/telm/call_names.cpp PROPERTIES COMPILE_DEFINITIONS
        "BOOST_STACKTRACE_USE_BACKTRACE;BOOST_STACKTRACE_BACKTRACE_INCLUDE_FILE=\"${VARKEL_LIBBACKTRACE_DIR}/include/backtrace.h\"")
    target_link_libraries(varkel_telm_app PRIVATE "${VARKEL_LIBBACKTRACE}")
endif()

add_executable(telm telm_main.cpp)
target_link_libraries(telm PRIVATE varkel_telm_app)
add_dependencies(telm varkel_assets)

# Installed layout: <prefix>/lib/telm/{telm, assets/, translations/} and a link in <prefix>/bin.
include(GNUInstallDirs)
set(TELM_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/telm)
install(TARGETS telm RUNTIME DESTINATION ${TELM_INSTALL_DIR})
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/assets/ DESTINATION ${TELM_INSTALL_DIR}/assets)
find_file(TELM_QTBASE_RU qtbase_ru.qm PATHS /usr/share/qt6/translations NO_DEFAULT_PATH)
if(TELM_QTBASE_RU)
    install(FILES ${TELM_QTBASE_RU} DESTINATION ${TELM_INSTALL_DIR}/translations)
endif()
install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
file(CREATE_LINK ../${TELM_INSTALL_DIR}/telm \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/telm\" SYMBOLIC)")

if(VARKEL_TESTS)
    add_executable(varkel_telm_app_tests tests/telm/startup_test.cpp tests/telm/warning_log_test.cpp
        tests/telm/daily_copy_test.cpp)
    target_link_libraries(varkel_telm_app_tests PRIVATE varkel_telm_app varkel_test_main)
    target_compile_definitions(varkel_telm_app_tests PRIVATE TELM_EXE="$<TARGET_FILE:telm>")
    add_dependencies(varkel_telm_app_tests telm)
    varkel_add_tests(varkel_telm_app_tests)

    # The self-test in the test's own process, among real widgets.
    add_executable(varkel_telm_selftest_tests tests/telm/selftest_test.cpp)
    target_link_libraries(varkel_telm_selftest_tests PRIVATE varkel_telm_app varkel_ui_test_main)
    add_dependencies(varkel_telm_selftest_tests varkel_assets)
    varkel_add_tests(varkel_telm_selftest_tests)
endif()
