# Documents: the printed work-order form (preview, printer, PDF) and the XLSX
# workbook. Qt Gui and PrintSupport only; no widgets.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui PrintSupport)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
varkel_folder_library(docs)
target_link_libraries(varkel_docs PUBLIC varkel_model Qt6::Gui Qt6::PrintSupport PRIVATE PkgConfig::XLSXWRITER)
set_target_properties(varkel_docs PROPERTIES AUTOMOC ON)

if(VARKEL_TESTS)
    # Fonts and painting need a QGuiApplication, so this executable has its own entry point.
    add_executable(varkel_docs_tests tests/docs/docs_test_main.cpp)
    target_link_libraries(varkel_docs_tests PRIVATE varkel_docs GTest::gtest GTest::gmock)
    target_include_directories(varkel_docs_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_definitions(varkel_docs_tests PRIVATE VARKEL_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures")
    add_dependencies(varkel_docs_tests varkel_assets)
    varkel_add_tests(varkel_docs_tests)

    # Printed form, page layout and PDF.
    target_sources(varkel_docs_tests PRIVATE tests/docs/export_pdf_test.cpp tests/docs/export_pdf_print_test.cpp)
    # XLSX workbook.
    target_sources(varkel_docs_tests PRIVATE tests/docs/export_xlsx_test.cpp tests/docs/xlsx_reader.h tests/docs/xlsx_reader.cpp)
    # Both exports: whole files and the sentences of their failures.
    target_sources(varkel_docs_tests PRIVATE tests/docs/doc_files_test.cpp)
endif()
