# The work-order model, money rules, the works catalogue, the terms texts and the
# data folder's paths (no SQLite, no widgets).
varkel_folder_library(model)
target_link_libraries(varkel_model PUBLIC varkel_core)
varkel_folder_tests(model)
if(VARKEL_TESTS)
    add_dependencies(varkel_model_tests varkel_assets)
endif()
