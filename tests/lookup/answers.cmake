# The services' answers read and their addresses built, from small answers
# written for invented discs (fixtures/) and a published disc's table.
add_executable(lookup_answer_tests ${CMAKE_CURRENT_LIST_DIR}/answers_test.cpp)
target_compile_definitions(lookup_answer_tests
    PRIVATE LOOKUP_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures")
target_link_libraries(lookup_answer_tests PRIVATE tonvale_lookup GTest::gtest_main)
gtest_discover_tests(lookup_answer_tests TEST_PREFIX "lookup." DISCOVERY_MODE PRE_TEST)
