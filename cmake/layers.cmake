# Reads the layering table (vexload/layers.txt): each line "folder: a b c"
# names a folder of vexload/src and the folders its code may include besides
# its own ("core" is the core library). Sets, in the caller's scope,
# `${prefix}_FOLDERS` (the folders in table order) and `${prefix}_ALLOWED_<folder>`
# (what each may include) and `${prefix}_RULES` (the table's lines as they
# stand, for a document that must show them). The build and the include check
# both read it here.
function(vexload_read_layers table prefix)
  file(STRINGS "${table}" lines REGEX "^[a-z_]+:")
  set(folders "")
  set(rules "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^([a-z_]+):(.*)$" _ "${line}")
    set(folder "${CMAKE_MATCH_1}")
    string(STRIP "${CMAKE_MATCH_2}" allowed)
    separate_arguments(allowed UNIX_COMMAND "${allowed}")
    list(APPEND folders ${folder})
    string(APPEND rules "${line}\n")
    set(${prefix}_ALLOWED_${folder} "${allowed}" PARENT_SCOPE)
  endforeach()
  set(${prefix}_FOLDERS "${folders}" PARENT_SCOPE)
  set(${prefix}_RULES "${rules}" PARENT_SCOPE)
endfunction()
