#!/usr/bin/env bash
# Checks one object built for extra instruction-set features:
#   check_isa_object.sh FEATURES OBJECT      FEATURES: comma-separated, as built (avx2,fma)
# Fails when the disassembly holds an instruction of an extension outside FEATURES (and what
# they imply), since the run-time check before calling into the object tests exactly FEATURES,
# and when the object defines a weak symbol: an inline function or template built for the
# wider set that the linker may keep for callers on any processor.
set -euo pipefail
features=",$1,"
object=$2
[ -f "$object" ] || { echo "object not found: $object"; exit 1; }

has() { [[ $features == *",$1,"* ]]; }
# What the features imply, as far as the classes below go. AVX-512 is one class here: its
# subsets are not told apart.
if has avx512f || has avx512bw; then features+="avx512,"; fi
if has avx2 || has fma || has f16c; then features+="avx,"; fi
if has avx; then features+="popcnt,"; fi

# Mnemonic and operand patterns of each extension, on objdump's AT&T text.
declare -A pattern=(
  [avx512]='%zmm|%k[0-7]\b|\{%k[0-7]\}|^k(mov|and|or|xor|not|test|shift|add|unpck)'
  [fma]='^vf(n)?m(add|sub|addsub|subadd)[0-9]'
  [avx2]='^v(pbroadcast|perm2i128|permq|permd|inserti128|extracti128|pgather|gather|pmaskmov|psllv|psrlv|psrav|pblendd|broadcasti128)|^vp[a-z0-9]+ .*%ymm'
  [avx]='^v[a-z]|%ymm'
  [f16c]='^vcvt(ph2ps|ps2ph)'
  [bmi]='^(andn|bextr|blsi|blsmsk|blsr|tzcnt) '
  [bmi2]='^(bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx) '
  [lzcnt]='^lzcnt '
  [popcnt]='^popcnt '
)

instructions=$(objdump -d --no-show-raw-insn "$object" | awk -F'\t' 'NF >= 2 && $1 ~ /^ *[0-9a-f]+:$/ {print $2}')
[ -n "$instructions" ] || { echo "no instructions in $object"; exit 1; }
fail=0
for extension in "${!pattern[@]}"; do
  has "$extension" && continue
  found=$(grep -E "${pattern[$extension]}" <<<"$instructions" | head -3 || true)
  if [ -n "$found" ]; then
    echo "$object: $extension instructions, not among its features ($1):"
    sed 's/^/  /' <<<"$found"
    fail=1
  fi
done

# Sanitizer run-times add weak markers of their own; they are not code of the object.
weak=$(nm --defined-only "$object" | awk '$2 ~ /^[WVu]$/ {print $3}' |
  grep -vE '^_*(asan|odr_asan|tsan|ubsan|sancov)' || true)
if [ -n "$weak" ]; then
  echo "$object: weak symbols defined:"
  sed 's/^/  /' <<<"$weak"
  fail=1
fi
[ "$fail" -eq 0 ] && echo "$object: only $1 instructions, no weak symbols"
exit "$fail"
