#!/usr/bin/env bash
# The product's binary interface: every exported symbol with C linkage and its kind, the three
# optional platform symbols as weak references, nothing else exported, and exactly the two
# platform libraries needed beside the C and C++ runtime, found through RUNPATH.
set -euo pipefail
lib=$1
fail=0

functions="vuroObjectSegmentation_skel_invoke vuroObjectSegmentation_computeStatQ
  vuroObjectSegmentation_RGB2LABQ vuroObjectSegmentation_SLICDistQ vuroRGB2LABu8f32C_fixed
  vuroRGB2LABu8f32C_fixed_opt vuroRGB2LABu8f32C_fixed_block vuroRGB2LABu8f32Q_fixed_block
  vuroRGB2LABu8f32_fixed_RUK RGB2LAB_rowQ vuroRGB2LABu8f32C rgb2lab_callback computeStatisticsQ
  computeStatisticsQ_block computeStatisticsC_block statRowQ stat_add stats_callback
  stats_add_callback vuroSLICdistC dspcache_box_l2fetch dspcache_linear_l2fetch
  dspcache_terminate_l2fetch"
data="local_num_workers retVal srgbLinearLUT cubeRootLUT rgb2labCoeffQ rgb2labScaleQ
  vuroObjectSegmentation_slim"
weak="lumo_num_workers ZEP_debug_v2 ZEP_get_chip_family_id"

# The address sanitizer adds one marker per global; they are not part of the interface.
defined=$(nm -D --defined-only "$lib" | awk '{print $2, $3}' | grep -v " __odr_asan\.")
for f in $functions; do
  grep -qx "T $f" <<<"$defined" || { echo "missing function $f"; fail=1; }
done
for d in $data; do
  grep -qE "^[BDR] $d\$" <<<"$defined" || { echo "missing data $d"; fail=1; }
done
expected=$(echo $functions $data | wc -w)
count=$(wc -l <<<"$defined")
if [ "$count" -ne "$expected" ]; then
  echo "exports $count symbols, expected $expected:"
  echo "$defined"
  fail=1
fi
undefined=$(nm -D --undefined-only "$lib" | awk '{print $1, $2}')
for w in $weak; do
  grep -qE "^[wv] $w\$" <<<"$undefined" || { echo "$w is not a weak reference"; fail=1; }
done

needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
for n in liblumo_skel.so libzep.so; do
  grep -q "$n" <<<"$needed" || { echo "does not need $n"; fail=1; }
done
for n in $needed; do
  case $n in
    liblumo_skel.so|libzep.so|libc.so.*|libm.so.*|libstdc++.so.*|libgcc_s.so.*) ;;
    libasan.so.*|libubsan.so.*|libtsan.so.*) ;;
    *) echo "unexpected dependency $n"; fail=1 ;;
  esac
done
readelf -d "$lib" | grep -q '(RUNPATH)' || { echo "no RUNPATH"; fail=1; }
if readelf -d "$lib" | grep -q '(RPATH)'; then echo "RPATH instead of RUNPATH"; fail=1; fi
exit $fail
