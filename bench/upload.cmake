# A full configuration's upload against the emulator, beside the protocol's floor.
add_executable(bench_upload ${CMAKE_CURRENT_LIST_DIR}/bench_upload.cpp)
target_link_libraries(bench_upload PRIVATE orvenk_app orvenk_sim orvenk_testsupport Qt6::Test benchmark::benchmark)
