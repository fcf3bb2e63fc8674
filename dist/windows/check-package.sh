#!/usr/bin/env bash
# Installs the Windows package's component into a scratch folder and checks its import
# closure there:
#   - every DLL that a program, DLL or plugin of the tree imports is at the tree's root,
#     or is part of Windows (MinGW has an import library for it, or it is an API set);
#   - every DLL at the root is imported, directly or through another, by a program or a
#     plugin; nothing else lies at the root but the programs and those DLLs;
#   - the plugins are exactly the ones named, each in its type's folder.
#   check-package.sh BUILD_DIR COMPONENT SCRATCH_DIR PLUGIN...   (PLUGIN: folder/name.dll)
# VELLORA_OBJDUMP names the PE objdump; VELLORA_SYSTEM_IMPORT_LIBS the folder of MinGW's
# import libraries for Windows' own DLLs.
set -euo pipefail
build="$1" component="$2" tree="$3"
shift 3
objdump="${VELLORA_OBJDUMP:-x86_64-w64-mingw32-objdump}"
system_libs="${VELLORA_SYSTEM_IMPORT_LIBS:-/usr/x86_64-w64-mingw32/lib}"

rm -rf "$tree"
cmake --install "$build" --component "$component" --prefix "$tree" >/dev/null
cd "$tree"

failures=0
fail() {
  printf 'package_closure: %s\n' "$*" >&2
  failures=$((failures + 1))
}
lower() { tr '[:upper:]' '[:lower:]'; }
imports() { "$objdump" -p "$1" | awk '/DLL Name:/ { print $3 }' | lower; }
is_windows_dll() {
  local base="${1%.*}"
  [[ "$1" == api-ms-win-* ]] || [ -f "$system_libs/lib$base.a" ]
}

# The plugins: exactly the named ones.
expected="$(printf '%s\n' "$@" | lower | sort)"
found="$(find . -mindepth 2 -type f | sed 's|^\./||' | lower | sort)"
if [ "$expected" != "$found" ]; then
  fail "the plugin folders differ from the plugins named (- named, + shipped):"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$found") | grep '^[<>]' \
    | sed 's/^</  -/; s/^>/  +/' >&2 || true
fi

declare -A root_dlls=() used=()
for f in *; do
  case "$(printf '%s' "$f" | lower)" in
    *.exe) ;;
    *.dll) root_dlls["$(printf '%s' "$f" | lower)"]="$f" ;;
    *) [ -d "$f" ] || fail "$f at the root is neither a program nor a DLL" ;;
  esac
done
programs=(*.exe)
[ -e "${programs[0]}" ] || fail "no program at the root"

# Walks the closure from the programs and the plugins.
queue=("${programs[@]}")
while IFS= read -r plugin; do queue+=("$plugin"); done < <(find . -mindepth 2 -type f -iname '*.dll')
declare -A seen=()
while ((${#queue[@]})); do
  file="${queue[0]}"
  queue=("${queue[@]:1}")
  [ -z "${seen[$file]:-}" ] || continue
  seen["$file"]=1
  while IFS= read -r dll; do
    if [ -n "${root_dlls[$dll]:-}" ]; then
      used["$dll"]=1
      queue+=("${root_dlls[$dll]}")
    elif ! is_windows_dll "$dll"; then
      fail "${file#./} imports $dll, which the package lacks"
    fi
  done < <(imports "$file")
done

for dll in "${!root_dlls[@]}"; do
  [ -n "${used[$dll]:-}" ] || fail "${root_dlls[$dll]} is shipped but nothing imports it"
done

count="$(find . -type f | wc -l)"
if ((failures)); then
  echo "package_closure: $failures problem(s) in $count files" >&2
  exit 1
fi
echo "package_closure: $count files, import closure complete, nothing unused"
