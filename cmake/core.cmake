# Money, numbers, the work-order model and reference data (no SQLite, no widgets).
add_library(varkel_core STATIC
    app/core/errors.h app/core/errors.cpp
    app/core/decimal.h app/core/decimal.cpp
    app/core/json.h app/core/json.cpp
    app/core/pystr.h app/core/pystr.cpp
    app/core/clock.h app/core/clock.cpp
    app/core/platform.h app/core/platform.cpp
    app/core/crypto.h app/core/crypto.cpp
    app/models.h app/models.cpp app/models_money.cpp
    app/catalog_data.h app/catalog_data.cpp
    app/legal_text.h app/legal_text.cpp
    app/paths.h app/paths.cpp
)
target_include_directories(varkel_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
# OpenSSL libcrypto: secret hashes, encrypted copies, the per-user data protection,
# the network's envelopes and the tunnel's keys.
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
target_link_libraries(varkel_core PUBLIC Qt6::Core nlohmann_json::nlohmann_json OpenSSL::Crypto PRIVATE PkgConfig::ICU)
target_compile_definitions(varkel_core PRIVATE VARKEL_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")


if(VARKEL_TESTS)
    add_executable(varkel_core_tests
        tests/core/decimal_test.cpp
        tests/core/json_test.cpp
        tests/core/crypto_test.cpp
        tests/core/pystr_test.cpp
        tests/core/clock_test.cpp
        tests/money_test.cpp
        tests/models_test.cpp
        tests/catalog_data_test.cpp
        tests/legal_text_test.cpp
        tests/paths_test.cpp
    )
    target_link_libraries(varkel_core_tests PRIVATE varkel_core varkel_test_main)
    target_compile_definitions(varkel_core_tests PRIVATE VARKEL_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures")
    add_dependencies(varkel_core_tests varkel_assets)
    varkel_add_tests(varkel_core_tests)

endif()
