# The stand-in master run against a queue that the core wrote.
if(TARGET obrix-master-sim)
    obrix_core_test(master_sim_tests ${CMAKE_CURRENT_LIST_DIR}/master_sim_test.cpp)
    add_dependencies(master_sim_tests obrix-master-sim)
    target_compile_definitions(master_sim_tests PRIVATE
        OBRIX_MASTER_SIM="$<TARGET_FILE:obrix-master-sim>")
endif()
