#!/usr/bin/env bash
# Round trip of the package tool: keygen, pack a small folder, verify it, and the refusals.
# Usage: pack_test.sh PATH_TO_QUILLMOTH_PACK
set -euo pipefail
tool="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check NAME EXPECTED ACTUAL
  if [[ "$2" != "$3" ]]; then
    echo "FAIL $1: expected [$2], got [$3]" >&2
    failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}
run() {  # run ARGS...: prints stdout then "exit=N"
  local status=0 output
  output="$("$tool" "$@" 2>"$work/stderr")" || status=$?
  printf '%s exit=%s' "$output" "$status"
}

# Help and version: exit 0 on standard output, the options' meanings included.
for words in --help -h help "pack --help" "verify -h"; do
  # shellcheck disable=SC2086  # the words are split on purpose
  help_text="$("$tool" $words)" && status=0 || status=$?
  check "$words exits 0" 0 "$status"
  for option in --min-launcher --entry --health-port --health-path --force --editions; do
    [[ "$help_text" == *"$option "* ]] || check "$words explains $option" yes no
  done
done
check "--version" "quillmoth-pack 1" "$("$tool" --version | cut -d. -f1)"

# keygen: the secret key 0600, its public key in KEY.pub and on standard output, refuses to overwrite
# either file.
keygen_out="$("$tool" keygen "$work/secret.key")"
pub="$(cat "$work/secret.key.pub")"
check "public key file holds 64 hex digits" yes "$([[ "$pub" =~ ^[0-9a-f]{64}$ ]] && echo yes || echo "no: $pub")"
check "keygen names the public key" "$pub" "$(sed -n 's/^public key: \([0-9a-f]*\) .*/\1/p' <<<"$keygen_out")"
check "keygen names the secret key file" "secret key: $work/secret.key" "$(head -n 1 <<<"$keygen_out" | cut -d' ' -f1-3)"
check "secret key mode" 600 "$(stat -c %a "$work/secret.key")"
before="$(cat "$work/secret.key")"
check "keygen refuses an existing file" " exit=1" "$(run keygen "$work/secret.key")"
check "existing key unchanged" "$before" "$(cat "$work/secret.key")"
: > "$work/planted.key.pub"
check "keygen refuses an existing public file" " exit=1" "$(run keygen "$work/planted.key")"
check "nothing made beside a refused public file" no "$([[ -e "$work/planted.key" ]] && echo yes || echo no)"

# A source folder with nested, non-ASCII and empty files, and an empty folder (no entry for it).
src="$work/src"
mkdir -p "$src/app/static" "$src/données" "$src/empty-dir"
printf 'print("hi")\n' > "$src/app/main.py"
printf 'js' > "$src/app/static/app.js"
printf 'readme' > "$src/README.md"
: > "$src/données/vide.txt"
pack_args=(pack --key "$work/secret.key" --edition workspace --version 1.2.3 --min-launcher 1.0.0
           --entry app/main.py --arg --port --arg 8765 --health-port 8765 --health-path /health)
"$tool" "${pack_args[@]}" "$src" "$work/out" > /dev/null
out="$work/out"
for f in workspace-1.2.3.zip workspace-1.2.3.manifest.json workspace-1.2.3.manifest.sig; do
  check "wrote $f" yes "$([[ -f "$out/$f" ]] && echo yes || echo no)"
done
check "no partial archive left" no "$([[ -e "$out/workspace-1.2.3.zip.partial" ]] && echo yes || echo no)"
manifest="$out/workspace-1.2.3.manifest.json"
sig="$out/workspace-1.2.3.manifest.sig"
check "verify ok" "ok exit=0" "$(run verify --public-key "$pub" "$manifest" "$sig")"
check "verify with listed editions" "ok exit=0" "$(run verify --public-key "$pub" --editions studio,workspace "$manifest" "$sig")"
check "verify with other editions" "manifest-edition exit=1" "$(run verify --public-key "$pub" --editions studio "$manifest" "$sig")"

# Files in byte order, one Deflate entry per file, no directory entries.
check "manifest file order" "README.md app/main.py app/static/app.js données/vide.txt" \
  "$(python3 -c 'import json,sys; print(" ".join(f["path"] for f in json.load(open(sys.argv[1]))["files"]))' "$manifest")"
check "zip entries" "README.md app/main.py app/static/app.js données/vide.txt" \
  "$(python3 -c 'import zipfile,sys; print(" ".join(i.filename for i in zipfile.ZipFile(sys.argv[1]).infolist()))' "$out/workspace-1.2.3.zip")"
check "zip entries deflated" "8 8 8 8" \
  "$(python3 -c 'import zipfile,sys; print(" ".join(str(i.compress_type) for i in zipfile.ZipFile(sys.argv[1]).infolist()))' "$out/workspace-1.2.3.zip")"
check "archive digest and sizes in the manifest" "ok" "$(python3 - "$manifest" "$out/workspace-1.2.3.zip" "$src" <<'PY'
import hashlib, json, os, sys
m = json.load(open(sys.argv[1]))
archive = open(sys.argv[2], "rb").read()
problems = []
if m["archive"]["bytes"] != len(archive): problems.append("archive bytes")
if m["archive"]["sha256"] != hashlib.sha256(archive).hexdigest(): problems.append("archive sha256")
total = 0
for f in m["files"]:
    data = open(os.path.join(sys.argv[3], f["path"]), "rb").read()
    total += len(data)
    if f["bytes"] != len(data) or f["sha256"] != hashlib.sha256(data).hexdigest(): problems.append(f["path"])
if m["archive"]["unpacked"] != total: problems.append("unpacked")
if m["entry"] != {"file": "app/main.py", "args": ["--port", "8765"]}: problems.append("entry")
if m["health"] != {"port": 8765, "path": "/health"}: problems.append("health")
print(" ".join(problems) or "ok")
PY
)"

# Deterministic: packing again gives the same manifest and archive bytes.
"$tool" "${pack_args[@]}" "$src" "$work/again" > /dev/null
check "same manifest again" yes "$(cmp -s "$manifest" "$work/again/workspace-1.2.3.manifest.json" && echo yes || echo no)"
check "same archive again" yes "$(cmp -s "$out/workspace-1.2.3.zip" "$work/again/workspace-1.2.3.zip" && echo yes || echo no)"

# The same edition and version again into the same folder: refused, unchanged, unless --force.
printf 'changed' > "$src/README.md"
check "pack refuses to overwrite" " exit=1" "$(run "${pack_args[@]}" "$src" "$out")"
check "refusal names --force" yes "$(grep -q -- '--force' "$work/stderr" && echo yes || echo no)"
check "refused package unchanged" yes "$(cmp -s "$manifest" "$work/again/workspace-1.2.3.manifest.json" && echo yes || echo no)"
check "pack --force replaces" "exit=0" "$(run "${pack_args[@]}" --force "$src" "$work/again" | sed 's/.* //')"
check "replaced manifest differs" yes "$(cmp -s "$manifest" "$work/again/workspace-1.2.3.manifest.json" && echo no || echo yes)"
printf 'readme' > "$src/README.md"

# A changed byte anywhere in the manifest, and a signature for another key.
sed 's/"1.2.3"/"1.2.4"/' "$manifest" > "$work/changed.json"
check "changed copy differs" yes "$(cmp -s "$manifest" "$work/changed.json" && echo no || echo yes)"
check "changed byte" "bad-signature exit=1" "$(run verify --public-key "$pub" "$work/changed.json" "$sig")"
cp "$manifest" "$work/spaced.json"; printf ' ' >> "$work/spaced.json"
check "one space appended" "bad-signature exit=1" "$(run verify --public-key "$pub" "$work/spaced.json" "$sig")"
"$tool" keygen "$work/other.key" > /dev/null
other="$(cat "$work/other.key.pub")"
check "other public key" "bad-signature exit=1" "$(run verify --public-key "$other" "$manifest" "$sig")"
printf 'AAAA' > "$work/short.sig"
check "short signature" "bad-sig-len exit=1" "$(run verify --public-key "$pub" "$manifest" "$work/short.sig")"
check "failure explained on standard error" "quillmoth-pack: bad-sig-len: The signature is not 64 bytes long." "$(cat "$work/stderr")"

# Files that cannot be read are reported as that, whichever of the three it is.
chmod 000 "$work/short.sig"
for missing in "$work/none.json $sig" "$manifest $work/none.sig" "$manifest $sig $work/none.zip" "$work $sig"; do
  # shellcheck disable=SC2086  # the words are split on purpose
  check "unreadable: $missing" "read exit=1" "$(run verify --public-key "$pub" $missing)"
  check "unreadable says so: $missing" "cannot read" "$(sed 's/^quillmoth-pack: //' "$work/stderr" | cut -c1-11)"
done
if [[ "$(id -u)" != 0 ]]; then
  check "unreadable by permission" "read exit=1" "$(run verify --public-key "$pub" "$manifest" "$work/short.sig")"
fi

# The ARCHIVE check: size and hash against the manifest, then the launcher's unpack into a temporary
# staging directory that is removed afterwards.
mkdir -p "$work/tmp"
check "archive verifies" "ok exit=0" "$(TMPDIR="$work/tmp" run verify --public-key "$pub" "$manifest" "$sig" "$out/workspace-1.2.3.zip")"
cp "$out/workspace-1.2.3.zip" "$work/longer.zip"; printf 'x' >> "$work/longer.zip"
check "archive of another size" "zip-size exit=1" "$(TMPDIR="$work/tmp" run verify --public-key "$pub" "$manifest" "$sig" "$work/longer.zip")"
cp "$out/workspace-1.2.3.zip" "$work/changed.zip"
printf 'Z' | dd of="$work/changed.zip" bs=1 seek=40 conv=notrunc status=none
check "archive with a changed byte" "zip-hash exit=1" "$(TMPDIR="$work/tmp" run verify --public-key "$pub" "$manifest" "$sig" "$work/changed.zip")"
check "no staging directory left" "" "$(ls -A "$work/tmp")"

# Usage errors exit 2.
check "no command" " exit=2" "$(run)"
check "unknown command" " exit=2" "$(run sign x)"
check "verify without key" " exit=2" "$(run verify "$manifest" "$sig")"
check "verify with a malformed key" " exit=2" "$(run verify --public-key ABC "$manifest" "$sig")"
check "verify with one file" " exit=2" "$(run verify --public-key "$pub" "$manifest")"
check "verify unknown option" " exit=2" "$(run verify --public-key "$pub" --fast "$manifest" "$sig")"
check "pack missing option" " exit=2" "$(run pack --key "$work/secret.key" "$src" "$work/o2")"

# Refusals of pack: a path that breaks a rule (named with its code), an entry that is not a file.
bad="$work/bad"
mkdir -p "$bad/docs"
printf x > "$bad/main.py"
printf x > "$bad/docs/CON.md"
bad_args=(pack --key "$work/secret.key" --edition workspace --version 1.2.3 --min-launcher 1.0.0
          --entry main.py --health-port 8765 --health-path /health)
check "device name refused" " exit=1" "$(run "${bad_args[@]}" "$bad" "$work/o3")"
check "device name message" "docs/CON.md: bad-path-device" "$(tail -n 1 "$work/stderr" | sed 's/^quillmoth-pack: //')"
rm "$bad/docs/CON.md"
printf x > "$bad/Main.py"
printf x > "$bad/main.PY"
check "case collision refused" " exit=1" "$(run "${bad_args[@]}" "$bad" "$work/o4")"
check "case collision message" "manifest-case-collision" "$(sed 's/^quillmoth-pack: //; s/:.*//' "$work/stderr")"
check "nothing written on refusal" no "$([[ -e "$work/o4/workspace-1.2.3.zip" || -e "$work/o4/workspace-1.2.3.zip.partial" ]] && echo yes || echo no)"
rm "$bad/Main.py" "$bad/main.PY"
check "entry not a file" " exit=1" "$(run pack --key "$work/secret.key" --edition workspace --version 1.2.3 \
  --min-launcher 1.0.0 --entry docs --health-port 8765 --health-path /health "$bad" "$work/o5")"
check "bad version" " exit=1" "$(run pack --key "$work/secret.key" --edition workspace --version 1.2 \
  --min-launcher 1.0.0 --entry main.py --health-port 8765 --health-path /health "$bad" "$work/o6")"
ln -s main.py "$bad/link.py"
check "symbolic link refused" " exit=1" "$(run "${bad_args[@]}" "$bad" "$work/o7")"

if (( failures > 0 )); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
