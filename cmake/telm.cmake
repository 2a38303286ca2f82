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

    # Widget tests need a QApplication, so they have an entry point of their own.
    add_executable(varkel_telm_ui_tests
        tests/telm/ui_test_main.cpp
        tests/telm/phone_edit_test.cpp
    )
    target_include_directories(varkel_telm_ui_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(varkel_telm_ui_tests PRIVATE varkel_telm_ui Qt6::Test GTest::gtest GTest::gmock)
    varkel_add_tests(varkel_telm_ui_tests)
endif()
