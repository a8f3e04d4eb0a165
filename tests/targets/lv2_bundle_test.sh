#!/usr/bin/env bash
# The built LV2 bundle as an LV2 host sees it: an instrument with a MIDI input and a stereo output.
#   lv2_bundle_test.sh <LV2 artefacts folder> [<table of declared defaults: id TAB value>]
# TESK_LV2_SYSTEM_DIR is the folder of installed LV2 bundles (default /usr/lib/lv2): the LV2
# standard's own bundles are taken from there, whatever else is installed beside them.
set -euo pipefail
bundle_dir="$1"
defaults_table="${2:-}"
system_dir="${TESK_LV2_SYSTEM_DIR:-/usr/lib/lv2}"
export LV2_PATH="$bundle_dir:$system_dir"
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
# program property and the project facts the installed schemas do not define). Only the
# standard's own bundles are schemas: other plug-ins' descriptions beside them are not Tesk's
# to judge, and their own statements would fail the check.
standard_bundles=(atom buf-size core data-access dynmanifest event instance-access log midi morph
              options parameters patch port-groups port-props presets resize-port schemas state
              time ui units uri-map urid worker)
schemas=()
for name in "${standard_bundles[@]}"; do
    [ -d "$system_dir/$name.lv2" ] && schemas+=("$system_dir/$name.lv2"/*.ttl)
done
[ -f "$system_dir/schemas.lv2/rdfs.ttl" ] || fail "no LV2 schemas in $system_dir/schemas.lv2"
report=$(sord_validate "${schemas[@]}" "$bundle_dir"/Tesk.lv2/*.ttl 2>&1 || true)
unexpected=$(grep '^error:' <<<"$report" | grep -v \
    -e 'Subject not in domain <http://lv2plug.in/ns/lv2core#Port>' \
    -e 'Subject not in domain <http://usefulinc.com/ns/doap#Project>' \
    -e 'Object not in range <http://lv2plug.in/ns/lv2core#ExtensionData>' \
    -e 'Object not in range <http://lv2plug.in/ns/lv2core#Feature>' \
    -e 'Property <urn:mervane:tesk:Program> has no label' \
    -e 'Use of undefined property' || true)
[ -z "$unexpected" ] || fail "schema validation: $unexpected"
echo "LV2 description: parses, named values at real values on their steps, float bounds, no empty links - ok"

# Every default as the layout declares it, not after a trip through the 0..1 scale (the patch
# level's 0 dB came out as 1.90735e-06).
patch_default=$(awk '$1 ~ /:mst_patch>$/ && $2 ~ /lv2core#default>$/ { o = $3; sub(/^"/, "", o); sub(/".*/, "", o); print o }' <<<"$triples")
[ -n "$patch_default" ] && awk -v v="$patch_default" 'BEGIN { exit !(v + 0 == 0) }' \
    || fail "mst_patch default is '$patch_default', not 0"
if [ -n "$defaults_table" ]; then
    off=$(awk -F'\t' 'NR == FNR { declared[$1] = $2; next }
        $0 ~ /lv2core#default>/ {
            split($0, f, " "); s = f[1]; o = f[3]; sub(/^"/, "", o); sub(/".*/, "", o)
            sub(/^<urn:mervane:tesk:/, "", s); sub(/>$/, "", s)
            if (!(s in declared)) next
            seen++
            if (o + 0 != declared[s] + 0) print s " " o " (declared " declared[s] ")"
        }
        END { print "seen " seen + 0 }' "$defaults_table" - <<<"$triples")
    seen=$(sed -n 's/^seen //p' <<<"$off")
    off=$(grep -v '^seen ' <<<"$off" || true)
    [ -z "$off" ] || fail "defaults differ from the declared ones: $(head -5 <<<"$off")"
    [ "${seen:-0}" -eq "$(wc -l < "$defaults_table")" ] \
        || fail "expected a default for each of $(wc -l < "$defaults_table") parameters, found ${seen:-0}"
    echo "LV2 description: all ${seen} defaults as declared - ok"
fi
