# A whole firmware update against the emulator at the line's pace, beside the protocol's floor.
if(NOT TARGET orvenk_sim)
    return()
endif()
add_executable(bench_update ${CMAKE_CURRENT_LIST_DIR}/bench_update.cpp)
target_link_libraries(bench_update PRIVATE orvenk_app orvenk_sim orvenk_testsupport Qt6::Test benchmark::benchmark)
