#!/usr/bin/env bash
# Runs the whole product on this machine: builds the client and the portfolio server,
# starts the server on https://localhost:9002 with the sample portfolio, opens the client
# and prints the demo sign-in. Closing the client stops the server.
#
# Everything the demo keeps (certificates, data, the demo access code) lives in
# ${XDG_DATA_HOME:-$HOME/.local/share}/vellora-demo; delete that folder to start afresh.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VELLORA_BUILD_DIR:-$root/build}"
demo="${XDG_DATA_HOME:-$HOME/.local/share}/vellora-demo"
tls="$demo/tls"
data="$demo/data"
code_file="$demo/access-code"
log="$demo/server.log"
port=9002
server_url="https://localhost:$port"
email="demo@vellora.example"

die() {
  printf 'run-demo: %s\n' "$*" >&2
  exit 1
}

command -v cmake >/dev/null && command -v ninja >/dev/null \
  || die "cmake and ninja are needed; scripts/setup.sh installs them"
command -v openssl >/dev/null || die "openssl is needed; scripts/setup.sh installs it"

# A server that is already there would answer for ours with other data and certificates.
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  die "something is already listening on 127.0.0.1:$port (another vellora-server?). Stop it and run this again."
fi

# Build.
if [ -f "$build/CMakeCache.txt" ]; then
  cmake -B "$build" -S "$root" >/dev/null
else
  cmake -G Ninja -B "$build" -S "$root" >/dev/null
fi
ninja -C "$build" -j2 vellora-server
server="$build/server/vellora-server"
client="$build/src/app/vellora"
client_note="the client is not part of this build yet"
# Set by scripts that bring their own client (scripts/windows/walk.sh runs the Windows one).
if [ -n "${VELLORA_DEMO_SERVER_ONLY:-}" ]; then
  client_note="VELLORA_DEMO_SERVER_ONLY is set"
elif ninja -C "$build" -t query vellora >/dev/null 2>&1; then
  if ninja -C "$build" -j2 vellora; then
    client_note=""
  else
    client_note="the client did not build (see above)"
  fi
fi

mkdir -p "$demo"
chmod 700 "$demo"

# A local certificate authority for the demo only: the client trusts it through
# VELLORA_CA_BUNDLE, nothing else on the machine does.
valid_for_a_day() { [ -s "$1" ] && openssl x509 -checkend 86400 -noout -in "$1" >/dev/null 2>&1; }
if ! valid_for_a_day "$tls/ca.pem" || [ ! -s "$tls/ca.key" ]; then
  rm -rf "$tls"
  mkdir -p "$tls"
  chmod 700 "$tls"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
    -subj "/CN=Vellora Demo CA" -keyout "$tls/ca.key" -out "$tls/ca.pem" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
fi
if ! valid_for_a_day "$tls/server.pem" || [ ! -s "$tls/server.key" ]; then
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" \
    -keyout "$tls/server.key" -out "$tls/server.csr" 2>/dev/null
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth" "subjectAltName=DNS:localhost,IP:127.0.0.1" >"$tls/server.ext"
  openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" \
    -CAcreateserial -days 825 -extfile "$tls/server.ext" -out "$tls/server.pem" 2>/dev/null
  rm -f "$tls/server.csr"
fi
chmod 600 "$tls"/*.key

# The demo access code, made once. The server keeps only its hash, so the demo keeps the
# code itself, readable by this user alone.
[ -d "$data" ] || rm -f "$code_file"
# The server refuses a data folder that other users can read; demo folders made by older
# builds left the database readable.
[ -d "$data" ] && chmod -R go= "$data"
if [ ! -s "$code_file" ]; then
  echo "Preparing the sample portfolio..."
  output="$("$server" add-code --data "$data" --create --email "$email")"
  (
    umask 077
    printf '%s\n' "$output" | awk 'END { print $NF }' >"$code_file"
  )
fi
chmod 600 "$code_file"
code="$(cat "$code_file")"

"$server" --data "$data" --listen "127.0.0.1:$port" --cert "$tls/server.pem" \
  --key "$tls/server.key" --public-url "$server_url" >"$log" 2>&1 &
server_pid=$!
stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
}
trap stop_server EXIT
trap 'exit 130' INT TERM

for _ in $(seq 1 600); do
  grep -q "listening on" "$log" 2>/dev/null && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    cat "$log" >&2
    die "the server did not start"
  fi
  sleep 0.1
done
grep -q "listening on" "$log" || die "the server did not start within a minute (see $log)"

cat <<INFO

  Vellora demo
  Server:       $server_url   (log: $log)
  E-mail:       $email
  Access code:  $code

INFO

if [ -z "$client_note" ] && [ -x "$client" ]; then
  VELLORA_CA_BUNDLE="$tls/ca.pem" VELLORA_SERVER_URL="$server_url" "$client" || true
else
  echo "Not starting the client: ${client_note:-$client is missing}."
  echo "The server keeps running for other clients until you press Ctrl+C."
  wait "$server_pid" || true
fi
