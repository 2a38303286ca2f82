# Documents: the printed work-order form (preview, printer, PDF) and the XLSX
# workbook. Qt Gui and PrintSupport only; no widgets.
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui PrintSupport)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
add_library(varkel_docs STATIC)
target_link_libraries(varkel_docs PUBLIC varkel_core Qt6::Gui Qt6::PrintSupport PRIVATE PkgConfig::XLSXWRITER)
set_target_properties(varkel_docs PROPERTIES AUTOMOC ON)

# Printed form, page layout and PDF.
target_sources(varkel_docs PRIVATE app/export_pdf.h app/export_pdf.cpp app/docs_fonts.h app/docs_fonts.cpp)
# XLSX workbook.
target_sources(varkel_docs PRIVATE app/export_xlsx.h app/export_xlsx.cpp)

if(VARKEL_TESTS)
    # Fonts and painting need a QGuiApplication, so this executable has its own entry point.
    add_executable(varkel_docs_tests tests/docs_test_main.cpp)
    target_link_libraries(varkel_docs_tests PRIVATE varkel_docs GTest::gtest GTest::gmock)
    target_include_directories(varkel_docs_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_definitions(varkel_docs_tests PRIVATE VARKEL_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures")
    add_dependencies(varkel_docs_tests varkel_assets)
    varkel_add_tests(varkel_docs_tests)

    # Printed form, page layout and PDF.
    target_sources(varkel_docs_tests PRIVATE tests/export_pdf_test.cpp tests/export_pdf_print_test.cpp)
    # XLSX workbook.
    target_sources(varkel_docs_tests PRIVATE tests/export_xlsx_test.cpp tests/xlsx_reader.h tests/xlsx_reader.cpp)
endif()
