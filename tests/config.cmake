# Configuration record and .cfg format.
if(TARGET orvenk_config)
    orvenk_add_test(tst_configuration
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_configuration.cpp
        LIBS orvenk_config)
    target_compile_definitions(tst_configuration PRIVATE
        CONFIG_CORPUS_DIR="${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/config_load")

    orvenk_add_fuzzer(config_load
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/config_load.cpp
        LIBS orvenk_config
        CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/config_load)
endif()
