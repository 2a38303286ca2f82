# Pay settlement, reports, the report builder with its filters and saved variants,
# accounting registers and bank reconciliation: a part of the store.
varkel_folder_library(reports)
target_link_libraries(varkel_reports PUBLIC varkel_store)
varkel_folder_tests(reports)
