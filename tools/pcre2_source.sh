#!/usr/bin/env bash
# Fetches the source of the regular-expression library (PCRE2) that the
# distribution ships, for the builds that cannot link the system's copy
# (static musl, macOS, Windows), the way a Debian user fetches sources:
# apt-get source, with deb-src lines made from the machine's own apt
# sources in a private apt state (the system's is left as it is). The
# unpacked tree is cached: a second run does nothing.
#
#   tools/pcre2_source.sh DIR   # the tree ends up in DIR/pcre2
set -euo pipefail
dir=${1:?usage: pcre2_source.sh DIR}
version=10.42-1
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
[ -f "$dir/pcre2/src/pcre2_compile.c" ] && exit 0
for tool in apt-get dpkg-source; do
  command -v "$tool" >/dev/null || { echo "pcre2_source.sh: $tool is needed (apt-get, dpkg-dev)" >&2; exit 1; }
done

apt_dir=$dir/apt
rm -rf "$apt_dir"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/fetched"
# The machine's own sources, as source lines.
found=0
for sources in /etc/apt/sources.list.d/*.sources; do
  [ -f "$sources" ] || continue
  sed 's/^Types:.*/Types: deb-src/' "$sources" >"$apt_dir/sources.list.d/$(basename "$sources")"
  found=1
done
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$list" ] || continue
  sed -n 's/^deb /deb-src /p' "$list" >>"$apt_dir/sources.list.d/from-lists.list"
  found=1
done
[ $found = 1 ] || { echo "pcre2_source.sh: no apt sources on this machine" >&2; exit 1; }

apt_options=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "Debug::NoLocking=1"
  -o "APT::Sandbox::User=$(id -un)")
apt-get "${apt_options[@]}" -qq update
(cd "$apt_dir/fetched" && apt-get "${apt_options[@]}" -qq source --download-only "pcre2=$version")
rm -rf "$dir/pcre2.new"
dpkg-source --no-check -x "$apt_dir/fetched"/pcre2_*.dsc "$dir/pcre2.new" >/dev/null
mv "$dir/pcre2.new" "$dir/pcre2"
rm -rf "$apt_dir"
