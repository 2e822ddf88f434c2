# Bindings editor and group picker; with the emulator, the main window's hand-over.
orvenk_add_test(tst_bindingsform
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_bindingsform.cpp
    LIBS orvenk_editors orvenk_testsupport
    TIMEOUT 60)
orvenk_add_test(tst_bindings_live
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_bindings_live.cpp
    LIBS orvenk_app orvenk_sim orvenk_testsupport
    TIMEOUT 180)
