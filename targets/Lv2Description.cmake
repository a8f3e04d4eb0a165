# Mends the LV2 description the framework's helper writes into the bundle (dsp.ttl), run as
#   cmake -D ttl=<bundle>/dsp.ttl -P Lv2Description.cmake
# after every link of the LV2 target. The helper writes
#   - the named values of a stepped parameter on a 0..1 scale, while the parameter's range is
#     its real one: a host that offers the names as a menu would send 0.5 for the second of
#     three choices. Each becomes the real value of its step: minimum + i * (maximum - minimum) /
#     (steps - 1), a whole number for every stepped parameter (choices, integers, switches);
#   - whole-number bounds, defaults and named values as integer literals, where LV2 gives these
#     properties float values: they are written as floats ("1.0");
#   - an empty author homepage and e-mail as the relative IRI "<>", which resolves to the
#     description file itself: they are left out.
# Running it again on a mended file changes nothing.

if(NOT DEFINED ttl OR NOT EXISTS "${ttl}")
    message(FATAL_ERROR "Lv2Description.cmake: no description at '${ttl}'")
endif()

file(READ "${ttl}" original)
set(text "${original}")

# Lists below are built on ';', which the Turtle text is full of: park it first.
set(semicolon "@SEMICOLON@")
string(REPLACE ";" "${semicolon}" text "${text}")

# The empty author links.
string(REGEX REPLACE "\n[ \t]*foaf:homepage <>[ \t]*${semicolon}" "" text "${text}")
string(REGEX REPLACE "\n[ \t]*foaf:mbox <>[ \t]*${semicolon}" "" text "${text}")

# Named values, block by block (blocks are separated by an empty line).
string(REPLACE "\n\n" ";" blocks "${text}")
set(mended "")
foreach(block IN LISTS blocks)
    if(block MATCHES "lv2:scalePoint" AND block MATCHES "lv2:minimum (-?[0-9]+)(\\.0)?[ \t]")
        set(minimum "${CMAKE_MATCH_1}")
        string(REGEX MATCH "lv2:maximum (-?[0-9]+)(\\.0)?[ \t]" found "${block}")
        set(maximum "${CMAKE_MATCH_1}")
        string(REGEX MATCHALL "rdf:value [^ \t]+" values "${block}")
        list(LENGTH values steps)

        if(NOT found STREQUAL "" AND steps GREATER 1)
            math(EXPR span "${maximum} - ${minimum}")
            math(EXPR last "${steps} - 1")
            math(EXPR stepSize "${span} / ${last}")
            math(EXPR check "${stepSize} * ${last}")

            # Whole steps only; anything else is left as written and fails the bundle test.
            if(check EQUAL span)
                set(rebuilt "")
                set(rest "${block}")
                set(i 0)
                while(i LESS steps)
                    string(FIND "${rest}" "rdf:value " at)
                    string(SUBSTRING "${rest}" 0 ${at} before)
                    math(EXPR valueStart "${at} + 10")
                    string(SUBSTRING "${rest}" ${valueStart} -1 rest)
                    string(REGEX MATCH "^[^ \t]+" old "${rest}")
                    string(LENGTH "${old}" oldLength)
                    string(SUBSTRING "${rest}" ${oldLength} -1 rest)
                    math(EXPR value "${minimum} + ${i} * ${stepSize}")
                    string(APPEND rebuilt "${before}rdf:value ${value}.0")
                    math(EXPR i "${i} + 1")
                endwhile()
                set(block "${rebuilt}${rest}")
            endif()
        endif()
    endif()
    list(APPEND mended "${block}")
endforeach()
string(REPLACE ";" "\n\n" text "${mended}")

# Whole-number bounds, defaults and named values as floats.
string(REGEX REPLACE "(lv2:(default|minimum|maximum) -?[0-9]+)([ \t\n])" "\\1.0\\3" text "${text}")
string(REGEX REPLACE "(rdf:value -?[0-9]+)([ \t\n])" "\\1.0\\2" text "${text}")

string(REPLACE "${semicolon}" ";" text "${text}")

if(NOT text STREQUAL original)
    file(WRITE "${ttl}" "${text}")
endif()
