# Help and contacts windows.
orvenk_add_test(tst_help
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_help.cpp ${ORVENK_APP_RESOURCES}
    LIBS orvenk_app)
