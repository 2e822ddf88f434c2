# Helpers for tests and fuzz targets.

# orvenk_add_test(<name> SOURCES <files...> LIBS <targets...> [TIMEOUT <s>])
# One Qt Test executable with its own output folder (the event log lands
# next to the executable, so tests running side by side never share one).
function(orvenk_add_test name)
    cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    # Tests against the emulator exist only where it is built.
    if("orvenk_sim" IN_LIST T_LIBS AND NOT TARGET orvenk_sim)
        return()
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} Qt6::Test)
    set_target_properties(${name} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/${name})
    add_test(NAME ${name} COMMAND ${name}
             WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests/${name})
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()

# orvenk_add_fuzzer(<name> SOURCES <files...> LIBS <targets...> CORPUS <dir>)
# The source defines LLVMFuzzerTestOneInput. Every build gets a replay
# executable and a CTest that runs each file of the corpus through the
# target (and fails on an empty corpus); with ORVENK_FUZZ under clang a
# libFuzzer executable <name>_fuzzer is built as well.
function(orvenk_add_fuzzer name)
    cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
    if("orvenk_sim" IN_LIST F_LIBS AND NOT TARGET orvenk_sim)
        return()
    endif()
    add_executable(${name}_replay ${F_SOURCES} ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    target_link_libraries(${name}_replay PRIVATE ${F_LIBS})
    set_target_properties(${name}_replay PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    add_test(NAME fuzz_replay_${name} COMMAND ${name}_replay ${F_CORPUS})
    set_tests_properties(fuzz_replay_${name} PROPERTIES TIMEOUT 300
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0")
    if(ORVENK_FUZZ)
        add_executable(${name}_fuzzer ${F_SOURCES})
        target_link_libraries(${name}_fuzzer PRIVATE ${F_LIBS})
        target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
        set_target_properties(${name}_fuzzer PROPERTIES
            RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    endif()
endfunction()
