#!/usr/bin/env bash
# The built LV2 bundle as an LV2 host sees it: an instrument with a MIDI input and a stereo output.
set -euo pipefail
bundle_dir="$1"
export LV2_PATH="$bundle_dir:/usr/lib/lv2:/usr/local/lib/lv2"
fail() { echo "FAIL: $*"; exit 1; }

lv2ls | grep -qx "urn:mervane:tesk" || fail "urn:mervane:tesk not listed by lv2ls"
info=$(lv2info urn:mervane:tesk)
grep -q "Name: *Tesk" <<<"$info" || fail "name is not Tesk"
grep -q "Class: *Instrument Plugin" <<<"$info" || fail "not an instrument plug-in"
grep -q "urn:mervane:tesk:UI" <<<"$info" || fail "no user interface"

ttl="$bundle_dir/Tesk.lv2/dsp.ttl"
audio_out=$(grep -c "a lv2:OutputPort , lv2:AudioPort" "$ttl" || true)
audio_in=$(grep -c "a lv2:InputPort , lv2:AudioPort" "$ttl" || true)
[ "$audio_out" -eq 2 ] || fail "expected 2 audio outputs, found $audio_out"
[ "$audio_in" -eq 0 ] || fail "expected no audio input, found $audio_in"

# The event input must accept MIDI.
awk '/lv2:InputPort , atom:AtomPort/,/lv2:symbol/' "$ttl" | grep -q "midi:MidiEvent" \
    || fail "event input does not take MIDI"
echo "LV2 bundle: instrument, MIDI in, stereo out, UI - ok"

# The description as RDF: every file parses, and the parameters' facts hold as triples.
for file in "$bundle_dir"/Tesk.lv2/*.ttl; do
    serdi -q -i turtle -o ntriples "$file" > /dev/null || fail "$(basename "$file") does not parse as Turtle"
done
triples=$(serdi -q -i turtle -o ntriples -b "file://$ttl" "$ttl")

# N-Triples, one statement a line: subject, predicate, then the object up to the final " .".
problems=$(awk -v self="<file://$ttl>" '
    function literal(o) { sub(/^"/, "", o); sub(/"(\^\^<[^>]*>)?$/, "", o); return o }
    function kind(o) { return match(o, /\^\^<[^>]*>$/) ? substr(o, RSTART + 3, RLENGTH - 4) : "" }
    {
        s = $1; p = $2; o = $0
        sub(/^[^ ]+ [^ ]+ /, "", o); sub(/ \.$/, "", o)
        if (p ~ /lv2core#(default|minimum|maximum)>$/ || p ~ /rdf-syntax-ns#value>$/) {
            if (kind(o) !~ /XMLSchema#(decimal|double|float)$/)
                print "not a float: " s " " p " " o
        }
        if (p ~ /lv2core#minimum>$/) lo[s] = literal(o) + 0
        if (p ~ /lv2core#maximum>$/) hi[s] = literal(o) + 0
        if (p ~ /lv2core#scalePoint>$/) { owner[o] = s; points[s]++ }
        if (p ~ /rdf-syntax-ns#value>$/) value[s] = literal(o) + 0
        if (p ~ /rdf-schema#label>$/) label[s] = literal(o)
        if (p ~ /foaf\/0.1\/(homepage|mbox)>$/ && (o == self || o == "<>" || o !~ /^<(https?|mailto):/))
            print "empty author link: " p " " o
    }
    END {
        for (b in owner) {
            s = owner[b]; v = value[b]; n = points[s]
            if (!(s in lo) || !(s in hi)) { print "named values without a range: " s; continue }
            step = n > 1 ? (hi[s] - lo[s]) / (n - 1) : 1
            at = step > 0 ? (v - lo[s]) / step : 0
            if (v < lo[s] || v > hi[s] || (at - int(at + 0.5)) ^ 2 > 1e-12)
                print "named value off its range or steps: " s " \"" label[b] "\" = " v " in " lo[s] ".." hi[s]
            if (seen[s, v]++)
                print "two names for one value: " s " " v
            named[s] = named[s] + 1
            if (s ~ /:org_fmode>$/ && label[b] == "PARA" && v != 1)
                print "org_fmode PARA is " v ", not 1"
        }
        for (s in points) stepped++
        print "stepped " stepped
    }' <<<"$triples")
stepped=$(sed -n 's/^stepped //p' <<<"$problems")
problems=$(grep -v '^stepped ' <<<"$problems" || true)
[ -z "$problems" ] || fail "$(printf 'the description is wrong:\n%s' "$(head -20 <<<"$problems")") ($(wc -l <<<"$problems") in all)"
[ "${stepped:-0}" -eq 58 ] || fail "expected 58 stepped parameters with named values, found ${stepped:-0}"

# Against the LV2 schemas: nothing beyond what the framework's wrapper itself always writes
# (switch and menu properties on parameters, its UI's extension data and options feature, the
# program property and the project facts the installed schemas do not define).
schemas=$(find /usr/lib/lv2 -name '*.ttl')
report=$(sord_validate $schemas "$bundle_dir"/Tesk.lv2/*.ttl 2>&1 || true)
unexpected=$(grep '^error:' <<<"$report" | grep -v \
    -e 'Subject not in domain <http://lv2plug.in/ns/lv2core#Port>' \
    -e 'Subject not in domain <http://usefulinc.com/ns/doap#Project>' \
    -e 'Object not in range <http://lv2plug.in/ns/lv2core#ExtensionData>' \
    -e 'Object not in range <http://lv2plug.in/ns/lv2core#Feature>' \
    -e 'Property <urn:mervane:tesk:Program> has no label' \
    -e 'Use of undefined property' || true)
[ -z "$unexpected" ] || fail "schema validation: $unexpected"
echo "LV2 description: parses, named values at real values on their steps, float bounds, no empty links - ok"
