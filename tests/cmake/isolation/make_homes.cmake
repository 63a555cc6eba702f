# cmake -DHOMES=FOLDER -DTESTS=NAME,NAME... -P make_homes.cmake: one empty home folder per test.
file(REMOVE_RECURSE "${HOMES}")
string(REPLACE "," ";" TESTS "${TESTS}")
foreach(t IN LISTS TESTS)
  file(MAKE_DIRECTORY "${HOMES}/${t}/.config")
endforeach()
