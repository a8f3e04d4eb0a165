#!/usr/bin/env bash
# The LV2 bundle check on a machine with other plug-ins installed: a folder holding every bundle
# installed here (the LV2 standard's, and whatever else) and another maker's bundle whose
# description the schemas reject. The check must judge Tesk's description alone and pass as it
# does on a bare machine.
# Usage: lv2_bundle_beside_others_test.sh <folder holding Tesk.lv2>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bundle_dir="$1"
system_dir=/usr/lib/lv2
fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tesk-lv2-others.XXXXXX")
trap 'rm -rf "$work"' EXIT

for installed in "$system_dir"/*.lv2; do
    ln -s "$installed" "$work/"
done

# Another plug-in as real packages ship them: a property without a label, a port group used as
# a port's class and an index that is not an integer.
mkdir "$work/other.lv2"
cat > "$work/other.lv2/manifest.ttl" <<'TTL'
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<urn:example:other> a lv2:Plugin ; lv2:binary <other.so> ; rdfs:seeAlso <other.ttl> .
TTL
cat > "$work/other.lv2/other.ttl" <<'TTL'
@prefix doap: <http://usefulinc.com/ns/doap#> .
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .
@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<urn:example:other:state> a rdf:Property .
<urn:example:other>
    a lv2:Plugin ;
    doap:name "Other" ;
    <urn:example:other:state> "on" ;
    lv2:port [
        a lv2:OutputPort , lv2:AudioPort , pg:Group ;
        lv2:index "first" ;
        lv2:symbol "out" ;
        lv2:name "Out"
    ] .
TTL

# The other bundle must really fail the schemas, or this proves nothing.
rejected=$(sord_validate "$system_dir"/{schemas,core,port-groups}.lv2/*.ttl "$work"/other.lv2/*.ttl 2>&1 \
    | grep -c '^error:' || true)
[ "$rejected" -gt 0 ] || fail "the other plug-in's description passes the schemas; it shows nothing"
echo "another plug-in beside the standard's bundles: $rejected schema errors of its own"

TESK_LV2_SYSTEM_DIR="$work" bash "$here/lv2_bundle_test.sh" "$bundle_dir"
