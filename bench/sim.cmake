# The emulator's pace: how late a paced answer's last character goes out. POSIX only.
if(NOT TARGET orvenk_sim)
    return()
endif()
add_executable(bench_sim ${CMAKE_CURRENT_LIST_DIR}/bench_sim.cpp)
target_link_libraries(bench_sim PRIVATE orvenk_sim benchmark::benchmark)
