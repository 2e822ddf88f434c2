# Register window costs with 127 registered lights: its showing, and one
# finished cell edit.
add_executable(bench_register ${CMAKE_CURRENT_LIST_DIR}/bench_register.cpp)
target_link_libraries(bench_register PRIVATE orvenk_editors benchmark::benchmark Qt6::Test)
