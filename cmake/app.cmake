# The program: start-up, self-test and the executable `telm`, with its installation.
# It stands on the edition's window; without it there is no program to build.
if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/app/telm/window.h)
    return()
endif()
option(VARKEL_INSTALLED "Build the program to be installed (resources beside the executable)" OFF)
if(VARKEL_INSTALLED)
    target_compile_definitions(varkel_core PRIVATE VARKEL_FROZEN)
endif()

add_library(varkel_telm_app STATIC
    app/telm/startup.h app/telm/startup.cpp app/telm/first_paint.h
    app/telm/selftest.h app/telm/selftest.cpp
)
target_link_libraries(varkel_telm_app PUBLIC varkel_telm_ui varkel_docs)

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
    add_executable(varkel_telm_app_tests tests/telm/startup_test.cpp)
    target_link_libraries(varkel_telm_app_tests PRIVATE varkel_telm_app varkel_test_main)
    target_compile_definitions(varkel_telm_app_tests PRIVATE TELM_EXE="$<TARGET_FILE:telm>")
    add_dependencies(varkel_telm_app_tests telm)
    varkel_add_tests(varkel_telm_app_tests)
endif()
