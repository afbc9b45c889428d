# Sourced by the scripts that build or test: the number of parallel jobs they use, VURO_JOBS
# when it is set, else the machine's processor count.
# shellcheck shell=bash
jobs=${VURO_JOBS:-$(nproc)}
