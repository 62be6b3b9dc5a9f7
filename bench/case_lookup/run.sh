#!/bin/sh
# bench/case_lookup/run.sh BUILD [entries] [moved] [runs]: runs bench_case_lookup of BUILD (a build
# without sanitizers) on an exFAT image mounted through FUSE (as root) and on /var/tmp's disk.
set -eu
bin=$1/bench/bench_case_lookup
shift
tmp=$(mktemp -d /var/tmp/case-lookup-XXXXXX)
loop=
cleanup() {
  umount "$tmp/mnt" 2>/dev/null || true
  [ -n "$loop" ] && losetup -d "$loop"
  rm -rf "$tmp"
}
trap cleanup EXIT
truncate -s 1G "$tmp/exfat.img"
mkfs.exfat "$tmp/exfat.img" >/dev/null
loop=$(losetup --find --show "$tmp/exfat.img")
mkdir "$tmp/mnt" "$tmp/local"
mount.exfat-fuse "$loop" "$tmp/mnt"
"$bin" "$tmp/mnt" "$@"
"$bin" "$tmp/local" "$@"
