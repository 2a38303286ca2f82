# Foundations: exact decimals, JSON, text rules, the clock, errors, crypto, the
# platform layer and the SQLite connection (no model, no widgets).
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(SQLiteCpp REQUIRED)
varkel_folder_library(core)
target_include_directories(varkel_core PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(varkel_core PUBLIC Qt6::Core nlohmann_json::nlohmann_json OpenSSL::Crypto SQLiteCpp
                      PRIVATE PkgConfig::ICU)
target_compile_definitions(varkel_core PRIVATE VARKEL_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
varkel_folder_tests(core)
