#!/usr/bin/env bash
# The engine is plain C++: no file under engine/ may include a processor header or a framework
# header. The one exception is the wavetable bank's use of the framework's FFT.
# Usage: include_check.sh <source root>
set -u
root="${1:?source root}"
allowed="engine/sound/WavetableBank.cpp:<juce_dsp/juce_dsp.h>"

status=0
while IFS= read -r hit; do
    file="${hit%%:*}"
    rest="${hit#*:}"
    line="${rest%%:*}"
    text="${rest#*:}"
    header=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*//; s/[[:space:]]*(\/\/.*)?$//' <<<"$text")
    if [[ "$file:$header" == "$allowed" ]]; then
        continue
    fi
    echo "$file:$line: the engine may not include $header"
    status=1
done < <(cd "$root" && grep -rnE --include='*.h' --include='*.cpp' \
    '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]*/)?(processor/|juce_|Juce)' engine)

if [[ $status -eq 0 ]]; then
    echo "engine/ includes no processor or framework header but the FFT of the wavetable bank"
fi
exit $status
