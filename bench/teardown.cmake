# The GUI thread's longest stall at the end of a connection (disconnect,
# link loss) while the controller answers 250 ms late. POSIX only.
if(NOT TARGET orvenk_sim)
    return()
endif()
add_executable(bench_teardown ${CMAKE_CURRENT_LIST_DIR}/bench_teardown.cpp ${ORVENK_APP_RESOURCES})
target_link_libraries(bench_teardown PRIVATE orvenk_app orvenk_sim orvenk_testsupport Qt6::Test benchmark::benchmark)
