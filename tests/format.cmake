# Fails when a C++ file of the project is not laid out as .clang-format says; clang-format's
# own messages name each file, line and column with the code that differs.
# Fix with: clang-format -i <file> (the same clang-format: Debian 12's, version 14).
set(files)
foreach(dir src tests bench tools fuzz)
    file(GLOB_RECURSE found ${ROOT}/${dir}/*.h ${ROOT}/${dir}/*.cpp)
    list(APPEND files ${found})
endforeach()
if(NOT files)
    message(FATAL_ERROR "no C++ files under ${ROOT}")
endif()
execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror --style=file ${files}
    WORKING_DIRECTORY ${ROOT} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    message(FATAL_ERROR "clang-format (exit ${rc}):\n${out}${err}")
endif()
