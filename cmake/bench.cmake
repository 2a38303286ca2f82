# Benchmarks: every hot path beside a bare baseline doing the same work.
# Every bench/*.cpp belongs to the one benchmark program; it links each library that exists.
if(VARKEL_BENCH)
    find_package(benchmark REQUIRED)
    file(GLOB VARKEL_BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.h)
    add_executable(varkel_bench ${VARKEL_BENCH_SOURCES})
    target_link_libraries(varkel_bench PRIVATE varkel_store benchmark::benchmark SQLite::SQLite3)
    foreach(lib IN ITEMS varkel_docs varkel_ui varkel_telm varkel_telm_ui)
        if(TARGET ${lib})
            target_link_libraries(varkel_bench PRIVATE ${lib})
        endif()
    endforeach()
endif()
