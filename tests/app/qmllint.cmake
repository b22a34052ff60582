# Lints every QML file of the app folder (globbed at test time, so new files are
# covered) against the built module; any output fails the test.
file(GLOB_RECURSE files ${QML_DIR}/*.qml)
if(NOT files)
    message(FATAL_ERROR "no QML files in ${QML_DIR}")
endif()
execute_process(COMMAND ${QMLLINT} -I ${IMPORT_DIR} ${files}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    message(FATAL_ERROR "qmllint (exit ${rc}):\n${out}${err}")
endif()
