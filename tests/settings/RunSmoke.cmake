# Runs "tomelio --smoke" in the working directory and checks its status and its two lines.
file(REMOVE_RECURSE "${HOME}")
file(MAKE_DIRECTORY "${HOME}")
execute_process(COMMAND "${TOMELIO}" --smoke
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 100)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "exit status ${status}\nstdout:\n${out}\nstderr:\n${err}")
endif()
if(NOT out MATCHES "^SMOKE readaloud chunks=[1-9][0-9]* offset=[1-9][0-9]*\nSMOKE PASS pages=5 streak=1 total=600s\n$")
  message(FATAL_ERROR "unexpected output:\n${out}")
endif()
message(STATUS "${out}")
