# The look and the shared behaviour of every window: themes, the style sheet,
# self-fitting table columns, the read-only lock and the shared input widgets.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
add_library(varkel_ui STATIC
    app/ui/style.h app/ui/style.cpp app/ui/style_qss.cpp
    app/ui/table_layout.h app/ui/table_layout.cpp
    app/ui/widgets.h app/ui/widgets.cpp
)
set_target_properties(varkel_ui PROPERTIES AUTOMOC ON)
target_link_libraries(varkel_ui PUBLIC varkel_model Qt6::Widgets)

if(VARKEL_TESTS)
    find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
    # Widget tests need a QApplication; the main pins the same folders as the shared one.
    add_library(varkel_ui_test_main STATIC tests/ui/ui_test_main.cpp tests/test_env.h)
    target_include_directories(varkel_ui_test_main PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(varkel_ui_test_main PUBLIC GTest::gtest GTest::gmock Qt6::Widgets Qt6::Test)

    add_executable(varkel_ui_tests
        tests/ui/style_test.cpp
        tests/ui/table_layout_test.cpp
        tests/ui/widgets_test.cpp
    )
    target_link_libraries(varkel_ui_tests PRIVATE varkel_ui varkel_ui_test_main)
    varkel_add_tests(varkel_ui_tests)
endif()
