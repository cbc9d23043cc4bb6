# shellcheck shell=bash
# Shell shared by scripts/image, scripts/test-image and scripts/test-units;
# sourced, from the top of the tree.
# shellcheck disable=SC2034 # debian_sources, mmdebstrap_lean: the callers'

# Sets the array debian_sources to the sources apt uses here
# (TESSALINE_IMAGE_SOURCES names another sources file); with none of the
# usual files it stays empty: mmdebstrap's own default (deb.debian.org
# with updates and security).
find_debian_sources() {
  debian_sources=()
  if [ -n "${TESSALINE_IMAGE_SOURCES:-}" ]; then
    debian_sources=("$TESSALINE_IMAGE_SOURCES")
  elif [ -f /etc/apt/sources.list.d/debian.sources ]; then
    debian_sources=(/etc/apt/sources.list.d/debian.sources)
  elif [ -s /etc/apt/sources.list ]; then
    debian_sources=(/etc/apt/sources.list)
  fi
}

# What a root made for a test or an image leaves out: documentation but
# the copyrights, manual pages, translations.
readonly mmdebstrap_lean=(
  --dpkgopt='path-exclude=/usr/share/doc/*'
  --dpkgopt='path-include=/usr/share/doc/*/copyright'
  --dpkgopt='path-exclude=/usr/share/man/*'
  --dpkgopt='path-exclude=/usr/share/info/*'
  --dpkgopt='path-exclude=/usr/share/locale/*'
  --dpkgopt='path-exclude=/usr/share/lintian/*'
)

# use_own_podman <dir>: podman of the caller's own, its storage in <dir>,
# and Debian's runc with cgroupfs, which starts containers where the
# default runtime cannot (a hybrid cgroup layout); no ulimits the runtime
# would refuse.
use_own_podman() {
  local dir="$1"
  cat >"$dir/containers.conf" <<EOF
[containers]
default_ulimits = []

[engine]
runtime = "runc"
cgroup_manager = "cgroupfs"
events_logger = "file"
EOF
  cat >"$dir/storage.conf" <<EOF
[storage]
driver = "overlay"
graphroot = "$dir/storage"
runroot = "$dir/storage-run"
EOF
  export CONTAINERS_CONF="$dir/containers.conf"
  export CONTAINERS_STORAGE_CONF="$dir/storage.conf"
}

# remove_own_podman <dir> [container]: removes the container, the images
# and the mounts of the storage use_own_podman made in <dir>; only ever
# that storage: the caller's images stay.
remove_own_podman() {
  local dir="$1" container="${2:-}"
  [ "${CONTAINERS_STORAGE_CONF:-}" = "$dir/storage.conf" ] || return 0
  if [ -n "$container" ]; then
    podman rm --force --ignore --time 10 "$container" >/dev/null 2>&1 || true
  fi
  podman image rm --all --force >/dev/null 2>&1 || true
  # The storage's own mounts, where podman stopped without undoing them.
  { findmnt -rn -o TARGET | grep -F "$dir/" || true; } | sort -r |
    while IFS= read -r mount; do umount "$mount" 2>/dev/null || true; done
}

# serve_sample_mail <dir>: a throwaway Dovecot on 127.0.0.1 in <dir>/server
# (scripts/imap-test-server) holding the demo's sample mail; the names of
# the receipts it holds go to <dir>/expected, one a line.
serve_sample_mail() {
  local dir="$1" folder
  scripts/imap-test-server start "$dir/server" >/dev/null
  scripts/make-sample-mail "$dir/mail" >"$dir/expected"
  while IFS= read -r folder; do
    scripts/imap-test-server add "$dir/server" "${folder#"$dir/mail/"}" \
      "$folder"/*.eml
  done < <(find "$dir/mail" -name '*.eml' -printf '%h\n' | sort -u)
}

# The lines of the log of serve_sample_mail's Dovecot in <dir>.
log_lines() { wc -l <"$1/server/dovecot.log"; }

# fetched_since <dir> <line>: messages that Dovecot sent whole (BODY[]) in
# the sessions since that line of its log, once each has logged its end
# (bounded: 5 s).
fetched_since() {
  local log="$1/server/dovecot.log" since=$(($2 + 1)) logins ends
  for _ in $(seq 50); do
    logins="$(tail -n +"$since" "$log" | grep -c ' Login: ' || true)"
    ends="$(tail -n +"$since" "$log" | grep -c ': Disconnected: ' || true)"
    [ "$ends" -lt "$logins" ] || break
    sleep 0.1
  done
  tail -n +"$since" "$log" |
    sed -n 's/.*: Disconnected: .* body_count=\([0-9]*\).*/\1/p' |
    awk '{ sum += $1 } END { print sum + 0 }'
}

# A check script's findings, each line led by $check_name: fail counts,
# finish ends the script with the verdict.
failures=0
fail() {
  echo "${check_name:?}: FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "$check_name: ok: $*"; }
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$check_name: $failures check(s) failed" >&2
    exit 1
  fi
  echo "$check_name: every check passed"
  exit 0
}
