# Group editor costs: feeding and showing it, a selection, a light click, and
# the full-data answer that rebuilds the group list.
add_executable(bench_groups ${CMAKE_CURRENT_LIST_DIR}/bench_groups.cpp ${ORVENK_APP_RESOURCES})
target_link_libraries(bench_groups PRIVATE orvenk_app orvenk_testsupport benchmark::benchmark Qt6::Test)
