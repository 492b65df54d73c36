# cmake -DMODULE=cmake/BuildEnvironment.cmake -P build_environment_test.cmake
# What a command may print becomes a safe literal body: one line of
# printable ASCII without "%", cut to length, escaped; nothing reads as
# "unbekannt".
include(${MODULE})

function(expect_literal what raw expected)
  vorlix_build_env_literal(got "${raw}")
  if(NOT got STREQUAL expected)
    message(SEND_ERROR "${what}: got [${got}], expected [${expected}]")
  endif()
endfunction()

string(ASCII 9 tab)
string(ASCII 13 carriage_return)
string(ASCII 27 escape)
string(ASCII 127 delete)
string(ASCII 252 u_umlaut)
string(ASCII 195 169 utf8_e_acute)

expect_literal("plain" "GNU Make 4.3" "GNU Make 4.3")
expect_literal("blanks around and between" "  gcc${tab}${tab}12.2  " "gcc 12.2")
expect_literal("control bytes" "a${carriage_return}\nb${escape}[1mc${delete}d" "a b [1mc d")
expect_literal("bytes above ASCII" "f${u_umlaut}r ${utf8_e_acute}t${u_umlaut}" "f r t")
expect_literal("percent" "100%s done" "100 s done")
expect_literal("quote and backslash" "say \"C:\\x\"" "say \\\"C:\\\\x\\\"")
expect_literal("question marks" "what??=" "what\\?\\?=")
expect_literal("semicolon kept" "a;b" "a;b")
expect_literal("nothing" "" "unbekannt")
expect_literal("only unprintable" "${tab}${escape}%" "unbekannt")

string(REPEAT "x" 100 long)
string(REPEAT "x" 68 cut)
expect_literal("too long" "${long}" "${cut}")
string(REPEAT "y" 67 almost)
expect_literal("cut before a blank" "${almost} zzz" "${almost}")
# The length is counted before escaping, so the line stays 68 characters.
string(REPEAT "\"" 70 quotes)
string(REPEAT "\\\"" 68 escaped_quotes)
expect_literal("escapes after the cut" "${quotes}" "${escaped_quotes}")
