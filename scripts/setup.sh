#!/usr/bin/env bash
# Installs what building and testing need on a Debian 12 machine, as root.
# Safe to run again: it only installs what is missing.
set -euo pipefail

need=()
have() { command -v "$1" >/dev/null 2>&1; }
pkg_ok() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
fi

for p in g++-mingw-w64-i686 mingw-w64-i686-dev binutils-mingw-w64-i686 \
         wine wine32:i386 wine64 fonts-wine xvfb xauth cmake googletest \
         icoutils xdotool imagemagick python3 strace \
         osslsigncode openssl softhsm2 libengine-pkcs11-openssl; do
  pkg_ok "$p" || need+=("$p")
done

updated=0
if [ ${#need[@]} -gt 0 ]; then
  echo "setup: installing ${need[*]}"
  as_root apt-get update -qq
  updated=1
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# Some virtual machines cannot run 32-bit x86 Linux code natively (the kernel
# refuses i386 ELF files). 32-bit Wine then runs through qemu's user-mode
# emulator. qemu older than 8 ignores MAP_FIXED_NOREPLACE, which makes every
# Wine start take about a minute, so take the newer one from backports.
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  qemu_major=$( (qemu-i386-static --version 2>/dev/null || true) | sed -n 's/^qemu-i386 version \([0-9]*\).*/\1/p')
  if [ -z "$qemu_major" ] || [ "$qemu_major" -lt 8 ]; then
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    src=/etc/apt/sources.list.d/$codename-backports.sources
    if ! grep -rqs "$codename-backports" /etc/apt/sources.list /etc/apt/sources.list.d/; then
      # The backports suite lives on the same mirror as the release itself:
      # take that mirror from the machine's own configured sources.
      uri=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 2>/dev/null \
              | awk -v s="$codename" '$2 == s { print $1; exit }')
      if [ -z "$uri" ]; then
        echo "setup: no configured source for $codename; cannot add $codename-backports" >&2
        exit 1
      fi
      printf 'Types: deb\nURIs: %s\nSuites: %s-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "${uri%/}" "$codename" | as_root tee "$src" >/dev/null
      updated=0
    fi
    [ $updated = 1 ] || as_root apt-get update -qq
    echo "setup: installing qemu-user-static from $codename-backports"
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends \
      -t "$codename-backports" qemu-user-static >/dev/null
  fi
  reg=/proc/sys/fs/binfmt_misc
  [ -e "$reg/register" ] || as_root mount -t binfmt_misc binfmt_misc "$reg"
  # Register again so the kernel holds the binary installed now (flag F).
  [ -e "$reg/qemu-i386" ] && echo -1 | as_root tee "$reg/qemu-i386" >/dev/null
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
    | as_root tee "$reg/register" >/dev/null
  /usr/lib/wine/wine --version >/dev/null
  echo "setup: 32-bit Wine runs through qemu-i386"
fi
