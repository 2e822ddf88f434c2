add_executable(bench_link ${CMAKE_CURRENT_LIST_DIR}/bench_link.cpp)
target_link_libraries(bench_link PRIVATE orvenk_link orvenk_sim orvenk_testhelpers benchmark::benchmark util)
