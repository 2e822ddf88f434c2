orvenk_add_test(tst_logger
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_logger.cpp
    LIBS orvenk_log)
