#!/usr/bin/env bash
# Installs, from Debian's packages, everything the builds and tests need.
# Safe to run again: it only installs what is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ googletest libbenchmark-dev
  clang libclang-rt-dev clang-format # sanitizers and libFuzzer; the layout check
  libattr1-dev libacl1-dev          # extended attributes and access lists kept
  e2fsprogs util-linux acl attr     # chattr, setpriv, setfacl, setfattr, for the fault tests
  g++-mingw-w64-i686
  patch git                         # the tests apply question-convert's diffs with both
  dpkg-dev unzip man-db lintian     # the packages, and checking them
  bash-completion                   # the completion's test, which runs it with and without
  python3                           # reads --json output back in the tests
  wine wine32:i386 wine64
  xvfb xdotool x11-apps
  librsvg2-bin icoutils imagemagick # the icon made from its drawings; the README's pictures
  # the file systems a course lives on, mounted by tests/filesystems_test.sh
  xfsprogs btrfs-progs ntfs-3g exfat-fuse exfatprogs dosfstools fusefat
  openssh-server sshfs
  samba smbnetfs                    # SMB: an smbd of the test's own, mounted through smbnetfs
  libfuse3-dev fuse3                # the benchmarks' share that answers each call a moment late
  dos2unix                          # the parallel peer bench/peer_bench.sh is timed against
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
echo "setup: installing ${missing[*]}" >&2
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

# The file-system test starts an sshd of its own, on 127.0.0.1 for the run;
# the system's own, which installing openssh-server starts on every address,
# is not wanted on a developer's machine: stopped and disabled where this
# script brought it.
if [[ " ${missing[*]} " == *" openssh-server "* ]] && [ -d /run/systemd/system ]; then
  "${sudo_cmd[@]}" systemctl disable --now ssh.service ssh.socket >/dev/null 2>&1 || true
fi
# So with Samba: the test starts an smbd of its own on 127.0.0.1; the
# system's smbd, nmbd and AD server, which installing samba enables (and
# starts where systemd runs), are stopped and disabled.
if [[ " ${missing[*]} " == *" samba "* ]]; then
  if [ -d /run/systemd/system ]; then
    "${sudo_cmd[@]}" systemctl disable --now smbd.service nmbd.service samba-ad-dc.service \
      >/dev/null 2>&1 || true
  else
    for service in smbd nmbd samba-ad-dc; do
      "${sudo_cmd[@]}" service "$service" stop >/dev/null 2>&1 || true
    done
  fi
fi
