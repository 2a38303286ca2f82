# The small edition: its store, print settings and phone rule (no widgets),
# and the edition's widgets on top of them.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)

add_library(varkel_telm STATIC
    app/telm/product.h app/telm/product.cpp
    app/telm/phone.h app/telm/phone.cpp
    app/telm/cli.h app/telm/cli.cpp
    app/telm/demo.h app/telm/demo.cpp
)
target_link_libraries(varkel_telm PUBLIC varkel_store)

add_library(varkel_telm_ui STATIC
    app/telm/phone_edit.h app/telm/phone_edit.cpp
)
target_link_libraries(varkel_telm_ui PUBLIC varkel_telm Qt6::Widgets)
set_target_properties(varkel_telm_ui PROPERTIES AUTOMOC ON)

if(VARKEL_TESTS)
    find_package(Qt6 6.4 REQUIRED COMPONENTS Test)

    add_executable(varkel_telm_tests
        tests/telm/phone_test.cpp
        tests/telm/product_test.cpp
        tests/telm/cli_test.cpp
        tests/telm/demo_test.cpp
    )
    target_link_libraries(varkel_telm_tests PRIVATE varkel_telm varkel_test_main)
    varkel_add_tests(varkel_telm_tests)

    # Widget tests run under the widget test entry point (a QApplication, offscreen).
    add_executable(varkel_telm_ui_tests
        tests/telm/phone_edit_test.cpp
    )
    target_link_libraries(varkel_telm_ui_tests PRIVATE varkel_telm_ui varkel_ui_test_main)
    varkel_add_tests(varkel_telm_ui_tests)
endif()

# The work-order window: frame, line tables, order editing and the order list,
# printing and export, service data; the error guard and the prompts it uses.
find_package(Qt6 6.4 REQUIRED COMPONENTS PrintSupport)
target_sources(varkel_telm_ui PRIVATE
    app/telm/error_hook.h app/telm/error_hook.cpp
    app/telm/prompts.h app/telm/prompts.cpp
    app/telm/window.h app/telm/window.cpp app/telm/window_tables.cpp app/telm/window_orders.cpp
    app/telm/window_print.cpp app/telm/window_service.cpp
    app/telm/order_list.h app/telm/order_list.cpp
    app/telm/order_search.h app/telm/order_search.cpp
)
target_link_libraries(varkel_telm_ui PUBLIC varkel_ui varkel_docs Qt6::PrintSupport)
if(VARKEL_TESTS)
    target_sources(varkel_telm_ui_tests PRIVATE
        tests/telm/window_support.h
        tests/telm/window_frame_test.cpp
        tests/telm/window_tables_test.cpp
        tests/telm/window_orders_test.cpp
        tests/telm/window_search_test.cpp
        tests/telm/window_print_test.cpp
        tests/telm/window_backup_test.cpp
        tests/telm/window_file_wait_test.cpp
    )
    add_dependencies(varkel_telm_ui_tests varkel_assets)
    # The window once more on a laptop's 1366 × 768 screen.
    add_test(NAME varkel_telm_ui_tests/laptop_screen
             COMMAND varkel_telm_ui_tests --gtest_filter=WindowTest.TheWindowFits*)
    set_tests_properties(varkel_telm_ui_tests/laptop_screen PROPERTIES ENVIRONMENT "VARKEL_TEST_SCREEN=1366x768")
    # The window and the print preview on the smallest screen a desk still has, 800 × 600.
    add_test(NAME varkel_telm_ui_tests/small_screen
             COMMAND varkel_telm_ui_tests --gtest_filter=WindowTest.TheWindowFits*:PrintTest.ThePreviewFits*)
    set_tests_properties(varkel_telm_ui_tests/small_screen PROPERTIES ENVIRONMENT "VARKEL_TEST_SCREEN=800x600")
endif()
