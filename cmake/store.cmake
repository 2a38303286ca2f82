# The store: one SQLite file, its schema, settings, catalogue, orders, journal,
# closing, deleting, the appointment diary and the edit locks. Its parts (users,
# crm, stock, reports) are libraries of their own; the composed store and its
# parts call each other, which CMake allows among static libraries.
varkel_folder_library(store)
target_link_libraries(varkel_store PUBLIC varkel_model varkel_users varkel_crm varkel_stock varkel_reports)
set_target_properties(varkel_store PROPERTIES LINK_INTERFACE_MULTIPLICITY 3)
varkel_folder_tests(store)
