# shellcheck shell=bash
# Sourced by the CI scripts that write one identity and read it back
# (cross.sh on the device-mode tool, deb.sh on the packaged tool): the
# configuration string, and the whole read report it gives (its last line
# without the line end).
sample_flag=0123456789abcdef0123456789abcdef0123
sample_key=${sample_flag}${sample_flag}
sample_key=${sample_key:0:72}
# shellcheck disable=SC2034 # read by the scripts that source this file
sample_config="CDM123456789012,654321,aa:bb:cc:dd:ee:ff,02:a7:3c:f0:4d:5e,$sample_flag,$sample_key"
# shellcheck disable=SC2034 # read by the scripts that source this file
sample_read_report="product info:CDM123456789012:$sample_flag:$sample_key
info ver:654321
SN: CDM123456789012
ver: 654321
BTMAC: aa:bb:cc:dd:ee:ff
WIFIMAC: 02:a7:3c:f0:4d:5e
FLAG: $sample_flag
KEY: $sample_key
Read NVRAM Success"
