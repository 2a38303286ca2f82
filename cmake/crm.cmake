# Clients, cars and mechanics: a part of the store.
varkel_folder_library(crm)
target_link_libraries(varkel_crm PUBLIC varkel_store)
varkel_folder_tests(crm)
