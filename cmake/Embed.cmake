# qb_embed(target SYMBOL qb::pkg::Name FILE path [SYMBOL ... FILE ...]):
# compiles the file's bytes into the target; the code declares and calls
#   namespace qb::pkg { std::string_view Name(); }
function(qb_embed target)
  set(args ${ARGN})
  list(LENGTH args n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 4)
    math(EXPR i_sym "${i} + 1")
    math(EXPR i_file "${i} + 3")
    list(GET args ${i_sym} symbol)
    list(GET args ${i_file} file)
    get_filename_component(file_abs ${file} ABSOLUTE)
    string(REPLACE "::" "_" stem ${symbol})
    set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${stem}.cpp)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${file_abs} -DOUTPUT=${out} -DSYMBOL=${symbol}
              -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
      DEPENDS ${file_abs} ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
      COMMENT "Embedding ${file}")
    target_sources(${target} PRIVATE ${out})
    # Each generated file names its array kBytes, so it compiles on its own, outside any batch.
    set_source_files_properties(${out} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
