# Register window and its cell editors; with the emulator, Apply's requests
# and the register the controller stores.
orvenk_add_test(tst_register
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_register.cpp ${CMAKE_CURRENT_LIST_DIR}/registertable.h ${ORVENK_APP_RESOURCES}
    LIBS orvenk_app orvenk_sim orvenk_testsupport
    TIMEOUT 240)
orvenk_add_test(tst_register_editors
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_register_editors.cpp ${CMAKE_CURRENT_LIST_DIR}/registertable.h
    LIBS orvenk_editors
    TIMEOUT 60)
orvenk_add_test(tst_register_plan
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_register_plan.cpp
    LIBS orvenk_editors orvenk_link
    TIMEOUT 60)
# With the emulator refusing or losing one request, or the link ending: no
# commit behind a change that was not acknowledged.
orvenk_add_test(tst_wholechanges
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_wholechanges.cpp ${CMAKE_CURRENT_LIST_DIR}/registertable.h
            ${CMAKE_CURRENT_LIST_DIR}/groupscript.h ${ORVENK_APP_RESOURCES}
    LIBS orvenk_app orvenk_sim orvenk_testsupport
    TIMEOUT 400)
