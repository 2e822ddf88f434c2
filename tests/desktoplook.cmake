# Theme icons, fonts and emoji the windows rely on, found without a desktop session.
if(NOT WIN32)
    orvenk_add_test(tst_desktoplook
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_desktoplook.cpp
        LIBS orvenk_app
        TIMEOUT 60)
endif()
# Qt's file dialog in Russian under any system locale.
if(NOT WIN32)
    orvenk_add_test(tst_filedialoglook
        SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_filedialoglook.cpp
        LIBS orvenk_app
        TIMEOUT 60)
endif()
