# Monitoring: number-ordered cells, the alarm sound, the lights table and
# status handlers, and (with the emulator) the live window.
orvenk_add_test(tst_monitoring_items
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_monitoring_items.cpp
    LIBS orvenk_editors)
orvenk_add_test(tst_alarmsound
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_alarmsound.cpp
    LIBS orvenk_app orvenk_testsupport
    TIMEOUT 60)
# The alarm's loop beside a one-thread global pool.
orvenk_add_test(tst_alarmpool
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_alarmpool.cpp
    LIBS orvenk_app orvenk_testsupport
    TIMEOUT 60)
orvenk_add_test(tst_monitoring
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_monitoring.cpp
    LIBS orvenk_app orvenk_testsupport
    TIMEOUT 120)
orvenk_add_test(tst_monitoring_live
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_monitoring_live.cpp ${ORVENK_APP_RESOURCES}
    LIBS orvenk_app orvenk_sim orvenk_testsupport
    TIMEOUT 240)
