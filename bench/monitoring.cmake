# Monitoring costs: handler micro-benchmarks and the CPU use of a live session.
add_executable(bench_monitoring ${CMAKE_CURRENT_LIST_DIR}/bench_monitoring.cpp)
target_link_libraries(bench_monitoring PRIVATE orvenk_app orvenk_testsupport benchmark::benchmark)

# Against the emulator, POSIX only.
if(NOT TARGET orvenk_sim)
    return()
endif()
add_executable(bench_monitoring_cpu ${CMAKE_CURRENT_LIST_DIR}/bench_monitoring_cpu.cpp ${ORVENK_APP_RESOURCES})
target_link_libraries(bench_monitoring_cpu PRIVATE orvenk_app orvenk_sim orvenk_testsupport Qt6::Test benchmark::benchmark)
add_dependencies(bench_monitoring_cpu orvenk-sim)
target_compile_definitions(bench_monitoring_cpu PRIVATE ORVENK_SIM_PATH="$<TARGET_FILE:orvenk-sim>")
