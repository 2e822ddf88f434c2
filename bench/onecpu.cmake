# The GUI thread's liveness on one CPU while alarms come and go, POSIX only.
if(NOT TARGET orvenk_sim)
    return()
endif()
add_executable(bench_onecpu ${CMAKE_CURRENT_LIST_DIR}/bench_onecpu.cpp ${ORVENK_APP_RESOURCES})
target_link_libraries(bench_onecpu PRIVATE orvenk_app orvenk_sim orvenk_testsupport Qt6::Test benchmark::benchmark)
add_dependencies(bench_onecpu orvenk-sim)
target_compile_definitions(bench_onecpu PRIVATE ORVENK_SIM_PATH="$<TARGET_FILE:orvenk-sim>")
