# The store: one SQLite file and the back end's operations on it (no widgets).
# Qt Gui serves only the inspection photos (image readers and the JPEG writer);
# libjpeg decodes a photo strictly, where Qt's reader forgives damaged data.
find_package(SQLiteCpp REQUIRED)
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui)
find_package(JPEG REQUIRED)
add_library(varkel_store STATIC
    app/core/db.h app/core/db.cpp
    app/store_base.h
    app/storage.h app/storage.cpp app/storage_schema.cpp app/storage_settings.cpp app/storage_catalog.cpp
    app/storage_orders.cpp app/storage_journal.cpp app/storage_stock.cpp app/storage_close.cpp
    app/storage_delete.cpp app/storage_bank.cpp
    app/storage_items.cpp app/storage_movements.cpp app/storage_reserves.cpp app/storage_counts.cpp
    app/stock_records.h
    app/storage_items.cpp app/storage_movements.cpp app/stock_records.h
    app/storage_suppliers.cpp app/storage_receipts.cpp app/storage_purchases.cpp app/storage_inspection.cpp
    app/photos.h app/photos.cpp
    app/kiv_operations.h app/kiv_operations.cpp
    app/order_locks.h app/order_locks.cpp
    app/row_records.h
    app/reports.h app/reports.cpp
    app/storage_booking.h app/storage_booking.cpp
    app/users.h app/users.cpp
    app/crm.h app/crm.cpp app/crm_clients.cpp
    app/security.h app/security.cpp
    app/rights.h app/rights.cpp
    app/report_builder.h app/report_builder.cpp app/report_builder_variants.cpp
    app/accounting.h app/accounting.cpp
    app/report_filters.h app/report_filters.cpp
    app/payroll.h app/payroll.cpp
)
target_link_libraries(varkel_store PUBLIC varkel_core SQLiteCpp OpenSSL::Crypto Qt6::Gui PRIVATE JPEG::JPEG)

if(VARKEL_TESTS)
    add_executable(varkel_store_tests
        tests/core/db_test.cpp
        tests/storage_schema_test.cpp
        tests/storage_settings_test.cpp
        tests/storage_catalog_test.cpp
        tests/storage_orders_test.cpp
        tests/storage_journal_test.cpp
        tests/storage_close_test.cpp
        tests/storage_delete_test.cpp
        tests/order_locks_test.cpp
        tests/reports_test.cpp
        tests/users_test.cpp
        tests/rights_test.cpp
        tests/security_test.cpp
        tests/crm_test.cpp
        tests/crm_link_test.cpp
        tests/crm_clients_test.cpp
        tests/report_builder_test.cpp
        tests/report_filters_test.cpp
        tests/report_run_test.cpp
        tests/payroll_test.cpp
        tests/storage_booking_test.cpp
        tests/kiv_operations_test.cpp
        tests/storage_items_test.cpp
        tests/storage_movements_test.cpp
        tests/storage_hardening_test.cpp
        tests/storage_reserves_test.cpp
        tests/storage_counts_test.cpp
        tests/storage_suppliers_test.cpp
        tests/storage_receipts_test.cpp
        tests/storage_purchases_test.cpp
        tests/photos_test.cpp
        tests/storage_inspection_test.cpp
        tests/report_variants_test.cpp
        tests/accounting_test.cpp
        tests/storage_bank_test.cpp
    )
    target_link_libraries(varkel_store_tests PRIVATE varkel_store varkel_test_main JPEG::JPEG)
    target_compile_definitions(varkel_store_tests PRIVATE VARKEL_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures")
    varkel_add_tests(varkel_store_tests)
endif()
