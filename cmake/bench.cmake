# Benchmarks: every hot path beside a bare baseline doing the same work.
# Every bench/*.cpp belongs to the one benchmark program.
if(VARKEL_BENCH)
    find_package(benchmark REQUIRED)
    # The hub's benchmark runs a bare Beast server beside it.
    find_package(Boost 1.74 REQUIRED)
    file(GLOB VARKEL_BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.h)
    add_executable(varkel_bench ${VARKEL_BENCH_SOURCES})
    target_link_libraries(varkel_bench PRIVATE varkel_store varkel_docs varkel_ui varkel_telm varkel_telm_ui
                          varkel_net Boost::headers benchmark::benchmark SQLite::SQLite3)

    # The hub under load, faults and attack: a program of its own that prints tables.
    add_executable(varkel_hub_load bench/load/hub_load.cpp bench/bench_support.cpp)
    target_include_directories(varkel_hub_load PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(varkel_hub_load PRIVATE varkel_net varkel_store SQLite::SQLite3)
    target_compile_definitions(varkel_hub_load PRIVATE VARKEL_FAKE_WG="$<TARGET_FILE:fake_wg>")
    add_dependencies(varkel_hub_load fake_wg)

    # Start-up of the program, process by process, beside a bare Qt Widgets program
    # (bench/bare_window/) that opens the same database and shows an empty window.
    add_executable(varkel_bare_window bench/bare_window/bare_window.cpp)
    target_include_directories(varkel_bare_window PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(varkel_bare_window PRIVATE Qt6::Widgets SQLite::SQLite3)
    add_dependencies(varkel_bench telm varkel_bare_window)
    target_compile_definitions(varkel_bench PRIVATE
        VARKEL_TELM_EXE="$<TARGET_FILE:telm>" VARKEL_BARE_WINDOW_EXE="$<TARGET_FILE:varkel_bare_window>")
endif()
