# Shell helpers of the project's scripts and of the Windows pass's stages: sourced, never run.

# Installs each Debian package named that is not installed yet (as root, or through sudo); does nothing when
# every one is. A second apt-get on the machine is waited for, up to ten minutes.
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  echo "Installing: ${missing[*]}" >&2
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "${missing[@]}" >/dev/null
}

# Whether PID is a running process started by this script (its parent is the script's shell). A background
# process that ended was reaped by the shell, and the system may since have given its number to another
# process (pid_max is 32768 here, and a build starts thousands), which kill -0 alone would take for it.
own_alive() {
  local parent
  parent=$(ps -o ppid= -p "$1" 2>/dev/null | tr -d ' ') || return 1
  [ "$parent" = "$$" ]
}
# Ends PID if it is still a running process of this script (own_alive); a number given to another process is
# left alone.
end_own() { if own_alive "$1"; then kill "$1" 2>/dev/null || true; fi; }

# Starts a loopback stand-in of the services and waits, up to 30 s, until it serves:
#   start_standin EXE DIR LOG [ARGS...]
# EXE is sonvire-standin; its authority goes into DIR/ca.pem, its address into DIR/url, its output into LOG;
# ARGS are its own options after --demo. It ends with the calling script. Sets standin_pid; fails, showing the
# stand-in's output, when it ended or did not answer in time.
start_standin() {
  local exe=$1 dir=$2 log=$3 _
  shift 3
  mkdir -p "$dir"
  rm -f "$dir/url"
  "$exe" --demo --ca-file "$dir/ca.pem" --url-file "$dir/url" --parent $$ "$@" >"$log" 2>&1 &
  standin_pid=$!
  for _ in $(seq 300); do
    [ -s "$dir/url" ] && return 0
    own_alive "$standin_pid" || break
    sleep 0.1
  done
  echo "the stand-in $exe did not start:" >&2
  cat "$log" >&2
  return 1
}
