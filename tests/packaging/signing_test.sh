#!/usr/bin/env bash
# The signed Windows release (scripts/package-windows.sh) on real tools: a throwaway CA and
# code-signing certificate made here with OpenSSL, the key imported into a SoftHSM2 token and,
# separately, packed into a PKCS#12 file. From the programs of an existing windows-cross build
# (nothing is compiled here) it makes an unsigned release, a release signed through PKCS#11 and
# one signed through PKCS#12, and checks:
#   - every signed program (in the zip and in the MSI) and the MSI pass `osslsigncode verify`
#     against the test CA; the web view loader is the SDK's, untouched; one changed byte fails;
#   - the unsigned build says so in its names; a wrong PIN makes no package;
#   - the signatures removed, the programs are the unsigned build's byte for byte; the
#     release's signatures attached to a new unsigned build reproduce the release's zip and
#     MSI byte for byte, and an MSI with another image does not pass for it;
#   - the signed MSI installs, starts on the stand-in web view loader and uninstalls under
#     Wine (tests/packaging/msi_wine.test.mjs, its "program" scenario);
#   - no password and no PIN in any log, nor in any process's arguments while the token signs;
#     a password given in a file is in no process's environment while it is used.
#
#   signing_test.sh WINDOWS_BUILD_DIR [WORK_DIR]
#
# WINDOWS_BUILD_DIR is the windows-cross build with its tests run (its Wine prefix, the
# emulated speaker's hidapi.dll and the stand-in loader).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -e "${1:?usage: signing_test.sh WINDOWS_BUILD_DIR [WORK_DIR]}") || exit 2
work=${2:-$build/signing-test}
rm -rf "$work" && mkdir -p "$work" && work=$(cd "$work" && pwd)
cd "$work" || exit 1

source "$root/tests/packaging/checks.sh"
version=$(sed -n 's/^project(k7r-updater VERSION \([0-9][0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")

# ---- The test PKI: a CA, a code-signing certificate, its key on a token and in a file ----
pin=$RANDOM$RANDOM$RANDOM
p12_password="p12-$RANDOM-$RANDOM-password"
printf '%s\n' "$p12_password" >p12-password.txt
chmod 600 p12-password.txt
make_pki() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj "/CN=K7R test CA" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign &&
  openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=K7R test signer" &&
  printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature \
    extendedKeyUsage=codeSigning >signer.ext &&
  openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile signer.ext -out signer.pem &&
  openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -out signer.p12 \
    -passout file:p12-password.txt &&
  openssl pkcs8 -topk8 -nocrypt -in signer.key -out signer.p8 &&
  mkdir tokens && printf '%s\n' "directories.tokendir = $work/tokens" \
    "objectstore.backend = file" "log.level = ERROR" >softhsm2.conf &&
  SOFTHSM2_CONF=$work/softhsm2.conf softhsm2-util --init-token --free --label k7r-test \
    --pin "$pin" --so-pin "$pin$pin" &&
  SOFTHSM2_CONF=$work/softhsm2.conf softhsm2-util --import signer.p8 --token k7r-test \
    --label signer --id 01 --pin "$pin" &&
  rm signer.key signer.p8
}
check "a test CA, a code-signing certificate, its key in a SoftHSM2 token and a PKCS#12 file" make_pki

# Every file of the windows-cross build's programs lies beside them in its bin folder.
image=$work/test-image.bin
head -c 4096 /dev/urandom >"$image"
head -c 4096 /dev/urandom >other-image.bin
softhsm=$(dpkg -L libsofthsm2 | grep -m1 '/softhsm/libsofthsm2\.so$')
token=(--pkcs11-module "$softhsm" --pkcs11-key "pkcs11:token=k7r-test;object=signer"
       --certificate signer.pem)
release() {  # release NAME ARGS...: scripts/package-windows.sh into NAME/, its log NAME.log
  local name=$1 start=$SECONDS status=0; shift
  SOFTHSM2_CONF=$work/softhsm2.conf "$root/scripts/package-windows.sh" --out "$name" "$@" \
    >"$name.paths" 2>"$name.log" || status=$?
  release_times+=" $name $((SECONDS - start)),"
  return $status
}
release_times=

names_are() {  # names_are NAME ZIP MSI: the two paths NAME printed, by their file names
  test "$(xargs -n1 basename <"$1.paths" | xargs)" = "$2 $3"
}
signing_ms() { sed -n 's/^package-windows.sh: signing: \([0-9]*\) files in \([0-9]*\) ms$/\2/p' "$1.log"; }
unsigned_release() {
  release unsigned --firmware "$image" || { cat unsigned.log; return 1; }
  names_are unsigned "k7r-flash-$version-windows-x64-unsigned.zip" "k7r-updater-$version-x64-unsigned.msi" &&
    grep -q '^package-windows.sh: UNSIGNED BUILD' unsigned.log
}
check "an unsigned release says so in its names and on standard error" unsigned_release
token_release() {
  K7R_SIGNING_PASSWORD=$pin release pkcs11 --firmware "$image" "${token[@]}" || { cat pkcs11.log; return 1; }
  names_are pkcs11 "k7r-flash-$version-windows-x64.zip" "k7r-updater-$version-x64.msi"
}
# Every process's arguments, sampled while the token signs: ps.log is searched for the PIN
# with the other logs at the end.
(while :; do ps -eww -o args >>ps.log; sleep 0.05; done) &
sampler=$!
check "a release signed with the key on the token (PIN from the environment)" token_release
kill $sampler
wait $sampler 2>/dev/null
file_release() {
  release pkcs12 --firmware "$image" --pkcs12 signer.p12 --password-file p12-password.txt ||
    { cat pkcs12.log; return 1; }
  names_are pkcs12 "k7r-flash-$version-windows-x64.zip" "k7r-updater-$version-x64.msi"
}
# Every process's environment, searched for the password while the PKCS#12 file signs: given
# in a file, it is in none (env.log gets the path of each hit, never an environment). Given in
# K7R_SIGNING_PASSWORD it would be in the script's own, as README says.
(while :; do
  grep -lsF -f <(printf '%s\n' "$p12_password") /proc/[0-9]*/environ >>env.log
  sleep 0.05
done) &
sampler=$!
check "a release signed with the PKCS#12 file (password from a file)" file_release
kill $sampler
wait $sampler 2>/dev/null
check "the password from a file is in no process's environment" eval '! { test -s env.log && cat env.log; }'
wrong_pin() {
  ! K7R_SIGNING_PASSWORD=0000 release wrong-pin --firmware "$image" "${token[@]}" &&
    cat wrong-pin.log && grep -q 'signing k7r-updater.exe failed' wrong-pin.log &&
    test -z "$(find wrong-pin -type f 2>/dev/null)"
}
check "a wrong PIN: the release fails and makes no package" wrong_pin

# Each release unpacked: the zip's files and the MSI's program folder.
unpack() {  # unpack NAME: NAME/zip/ and NAME/msi/ (the installed folder's files)
  local paths
  mapfile -t paths <"$1.paths"
  mkdir -p "$1/zip" "$1/msi" &&
    unzip -q -d "$1/zip" "${paths[0]}" &&
    msiextract -C "$1/msi" "${paths[1]}" >/dev/null
}
program_copies() {  # program_copies NAME: every program we sign, in its zip and its MSI
  find "$1/zip" "$1/msi" -type f \( -name k7r-updater.exe -o -name k7r-flash.exe -o -name hidapi.dll \) |
    LC_ALL=C sort
}
for kind in unsigned pkcs11 pkcs12; do unpack $kind; done
verified() {  # verified NAME: every signed program and the MSI pass against the test CA
  local f paths files count=0
  mapfile -t paths <"$1.paths"
  mapfile -t files < <(program_copies "$1")
  for f in "${files[@]}" "${paths[1]}"; do
    osslsigncode verify -CAfile ca.pem -in "$f" >verify.out 2>&1 ||
      { echo "$f:"; cat verify.out; return 1; }
    grep -q 'Signature verification: ok' verify.out || { echo "$f:"; cat verify.out; return 1; }
    count=$((count + 1))
  done
  echo "$count files verified"
  ((count == 6))
}
for kind in pkcs11 pkcs12; do
  check "$kind: the programs in the zip and the MSI, and the MSI, verify against the test CA" \
    verified $kind
done
loader_untouched() {
  cmp "$(find pkcs11/msi -name WebView2Loader.dll)" "$build/bin/WebView2Loader.dll"
}
check "WebView2Loader.dll ships as the SDK has it" loader_untouched

# One byte changed in what a signature covers: the first byte of a text in the file.
changed_fails() {  # changed_fails FILE TEXT
  local at
  cp "$1" changed
  at=$(grep -obUaF -m1 "$2" changed | head -1 | cut -d: -f1)
  [[ -n $at ]] || { echo "no '$2' in $1"; return 1; }
  printf 'X' | dd of=changed bs=1 seek="$at" conv=notrunc status=none
  ! osslsigncode verify -CAfile ca.pem -in changed
}
mapfile -t pkcs11_paths <pkcs11.paths
check "one byte changed in a signed k7r-flash.exe: verification fails" \
  changed_fails "$(find pkcs11/zip -name k7r-flash.exe)" "Wrote"
check "one byte changed in the signed MSI: verification fails" \
  changed_fails "${pkcs11_paths[1]}" "VELM Audio"

# ---- Reproducible under the signature ----
removed_is_unsigned() {
  local f files unsigned
  mapfile -t files < <(program_copies pkcs11)
  for f in "${files[@]}"; do
    unsigned=unsigned/${f#pkcs11/}
    rm -f removed
    osslsigncode remove-signature -in "$f" -out removed >/dev/null && cmp removed "$unsigned" || return 1
    echo "same: $unsigned"
  done
  diff -r -x '*.exe' -x '*.dll' pkcs11/zip unsigned/zip && diff -r -x '*.exe' -x '*.dll' pkcs11/msi unsigned/msi
}
check "the signatures removed, the programs are the unsigned build's, byte for byte" \
  removed_is_unsigned
reproduced() {
  release reproduced --firmware "$image" --signatures-from pkcs11 --ca-file ca.pem &&
    grep -q "the zip and the MSI are the release's, byte for byte" reproduced.log
}
check "the release's signatures on a new unsigned build give the release, byte for byte" reproduced
not_reproduced() {
  ! release other --firmware other-image.bin --signatures-from pkcs11 --ca-file ca.pem &&
    cat other.log && grep -q "not this commit's build" other.log && test -z "$(find other -type f 2>/dev/null)"
}
check "an MSI with another image does not pass for the release" not_reproduced

# ---- The signed MSI under Wine: install, start, uninstall ----
msi_dir=$work/wine-msi
mkdir -p "$msi_dir"
cp "${pkcs11_paths[1]}" "$msi_dir/k7r-updater-1.0.0-x64.msi"
cp "$image" "$msi_dir/test-image.bin"
cp -a "$(dirname "$(find pkcs11/msi -name k7r-updater.exe)")" "$msi_dir/stage"
K7R_MSI_SCENARIO=program K7R_MSI_PROGRAMS=release K7R_MSI_WORK=$work/wine K7R_MSI_DIR=$msi_dir \
  K7R_WINE_PREFIX=$build/wine-prefix K7R_EMULATED_SPEAKER=$build/emulator/dll/hidapi.dll \
  K7R_WEBVIEW2_STANDIN=$build/webview2-standin/WebView2Loader.dll \
  node "$root/tests/packaging/msi_wine.test.mjs" >wine.log 2>&1
wine_status=$?
sed 's/^/  wine: /' wine.log
check "the signed MSI installs, starts, refuses its image without the digest file, and uninstalls under Wine" test $wine_status -eq 0

# ---- No secret in any log ----
no_secret() {  # grep's status 1: searched everything, found nothing
  grep -rlF --exclude=p12-password.txt --exclude-dir=tokens -e "$pin" -e "$p12_password" .
  (($? == 1))
}
check "no PIN and no password in any log, output or process's arguments ($(grep -c '^COMMAND$' ps.log) samples, $(grep -c '^osslsigncode sign' ps.log) during osslsigncode)" no_secret
for kind in pkcs11 pkcs12; do
  echo "signing time, $kind (4 files: three programs and the MSI): $(signing_ms $kind) ms"
done
echo "times (s): package-windows.sh runs:${release_times%,}; whole test $SECONDS"
finish
