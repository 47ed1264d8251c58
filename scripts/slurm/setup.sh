#!/usr/bin/env bash
# Installs Slurm and munge from the Debian archive for the cluster test
# (scripts/test-slurm.sh), without starting the packages' own services: the
# test starts daemons of its own (scripts/slurm/local-cluster.sh). Idempotent;
# exits non-zero when the packages cannot be installed.
set -euo pipefail
PACKAGES=(slurm-wlm munge)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
[ "$(id -u)" -eq 0 ] || { echo "slurm setup: installing ${missing[*]} needs root" >&2; exit 1; }
echo "slurm setup: installing ${missing[*]}" >&2
# Keep the packages from starting their services while they are installed.
policy=/usr/sbin/policy-rc.d
made_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' > "$policy"
  chmod +x "$policy"
  made_policy=1
fi
trap '[ $made_policy -eq 0 ] || rm -f "$policy"' EXIT
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
