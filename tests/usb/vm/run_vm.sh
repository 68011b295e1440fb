#!/usr/bin/env bash
# The speaker on a real Linux USB stack: boots Debian's own kernel under QEMU (TCG, no KVM
# needed) with an initramfs that holds the device program, k7r-flash, the application driver
# and udevadm; /init runs every case and prints one "K7R-CASE" line each.
#
#   run_vm.sh run --work DIR --cache DIR --flash EXE --speaker EXE --driver EXE
#                 --hid-calls LIB --emulator LIB --rule FILE --faults FILE [--limit SECONDS]
#                 [--groups GROUP,...] [--windows DIR --cfgmgr32 DLL
#                 [--updater EXE --webview2-standin DLL]]
#       Boots the VM once. --windows DIR (k7r-flash.exe and hidapi.dll) and the tests'
#       cfgmgr32.dll add Wine (and with --updater, the windowed program on the tests' stand-in
#       web view loader): the host's /usr shared read-only (9p) and a Wine prefix made here; a run for
#       the Windows groups alone needs only --speaker, --flash and --emulator of the Linux
#       programs. Exit 0 when it ran to its end (whatever the cases said), 1 when it
#       did not boot or finish within the limit; the console log stays in DIR either way.
#   run_vm.sh check DIR GROUP
#       Exit 0 when every case of GROUP passed in the last run.
#
# Debian's kernel, udev and systemd packages are fetched with `apt-get download` (nothing is
# installed on this machine) and kept, unpacked, in the cache directory.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../../app/program_facts.env"

die() {
  echo "run_vm.sh: $*" >&2
  exit 1
}

# ---- check ------------------------------------------------------------------------------

check_group() {
  local dir=$1 group=$2 results=$1/results.txt
  [[ -f $results ]] || die "no results in $dir: the VM run did not happen"
  local lines
  lines=$(grep -E "^K7R-CASE $group " "$results" || true)
  printf '%s\n' "$lines"
  grep -E "^K7R-(LOG|PERF) $group " "$results" || true
  if [[ -z $lines ]]; then
    grep -q '^K7R-DONE' "$results" || echo "the VM did not finish: see $dir/console.log"
    die "no case of group $group ran"
  fi
  if grep -q ' FAIL ' <<<"$lines"; then
    echo "console log: $dir/console.log"
    return 1
  fi
  echo "$(grep -c ' ok ' <<<"$lines") passed, 0 failed"
}

# ---- run --------------------------------------------------------------------------------

# The packages behind the VM, unpacked in the cache; downloads only what is missing.
fetch() {
  local cache=$1
  local root=$cache/root
  # The stamp names what the unpacked tree holds; a tree from before the 9p modules is redone.
  local stamp="kernel usb hid configfs 9p virtio; udevadm; rules"
  [[ -f $root/.complete && $(cat "$root/.complete") == "$stamp" ]] && return 0
  command -v apt-get >/dev/null || die "apt-get is needed to fetch Debian's kernel"
  rm -rf "$root" && mkdir -p "$cache/debs" "$root"
  local kernel=""
  resolve_kernel() {
    kernel=$(apt-cache depends linux-image-amd64 2>/dev/null |
      awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
  }
  download() {
    (cd "$cache/debs" && apt-get download -q "$kernel" udev systemd >/dev/null 2>"$cache/apt.log")
  }
  resolve_kernel
  if [[ -z $kernel ]] || ! download; then
    # Stale or missing package lists: a version that left the archive cannot be fetched.
    apt-get update -qq >/dev/null || true
    resolve_kernel
    [[ -n $kernel ]] || die "cannot tell which kernel linux-image-amd64 stands for"
    download || { cat "$cache/apt.log" >&2; die "apt-get download failed"; }
  fi
  local deb
  for deb in "$cache"/debs/"$kernel"_*.deb; do
    dpkg-deb --fsys-tarfile "$deb" |
      tar -x -C "$root" --wildcards './boot/vmlinuz-*' './lib/modules/*/modules.*' \
        './lib/modules/*/kernel/drivers/usb/*' './lib/modules/*/kernel/drivers/hid/*' \
        './lib/modules/*/kernel/fs/configfs/*' './lib/modules/*/kernel/fs/9p/*' \
        './lib/modules/*/kernel/fs/netfs/*' './lib/modules/*/kernel/fs/fscache/*' \
        './lib/modules/*/kernel/net/9p/*' './lib/modules/*/kernel/drivers/virtio/*'
  done
  dpkg-deb --fsys-tarfile "$cache"/debs/udev_*.deb | tar -x -C "$root" ./bin/udevadm
  dpkg-deb --fsys-tarfile "$cache"/debs/systemd_*.deb |
    tar -x -C "$root" --wildcards './lib/udev/rules.d/7[013]-*.rules'
  local version
  version=$(ls "$root/lib/modules")
  depmod -b "$root" "$version"
  echo "$stamp" >"$root/.complete"
  # The unpacked tree is all a later run needs.
  rm -f "$cache"/debs/*.deb
}

# Copies an executable or library into the staging tree with every library that ldd names.
install_with_libs() {
  local file=$1 dest=$2 stage=$3
  mkdir -p "$stage/$(dirname "$dest")"
  cp -L "$file" "$stage/$dest"
  strip --strip-debug "$stage/$dest" 2>/dev/null || true
  local listing lib
  # ldd's text is captured first: piped into a reader that stops early, ldd would get SIGPIPE.
  listing=$(ldd "$file")
  for lib in $(awk '/=> \// { print $3 } /^\t\/[^ ]+ \(/ { print $1 }' <<<"$listing"); do
    if [[ ! -e $stage$lib ]]; then
      mkdir -p "$stage$(dirname "$lib")"
      cp -L "$lib" "$stage$lib"
    fi
  done
}

# The Wine prefix the VM's Windows programs run in, made on this machine once per cache (and
# Wine version): wineboot under TCG would take minutes. Every file of it that is a copy of one
# of Wine's own (its programs and libraries: 690 MB) becomes a link to the original, which the
# VM sees through its 9p share of /usr; what is left is about 13 MB.
wine_prefix() {
  local prefix=$cache/wine-prefix wine_dir=/usr/lib/x86_64-linux-gnu/wine stamp
  stamp="$(/usr/lib/wine/wine64 --version); winebus: no SDL, no udevd"
  [[ -f $prefix/.k7r-complete && $(cat "$prefix/.k7r-complete") == "$stamp" ]] && return 0
  rm -rf "$prefix"
  local run=(env WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    timeout 300 /usr/lib/wine/wine64)
  "${run[@]}" wineboot -i >/dev/null 2>&1 || die "wineboot failed to make a prefix in $prefix"
  # winebus reads hidraw nodes only on its udev bus, which it does not start at all when its
  # SDL bus starts (SDL is found in the host's /usr): SDL off. Without a udev daemon in the VM
  # it learns of nodes that come and go by watching /dev (inotify): DisableUdevd.
  local key='HKLM\System\CurrentControlSet\Services\winebus'
  "${run[@]}" reg add "$key" /v "Enable SDL" /t REG_DWORD /d 0 /f >/dev/null 2>&1 &&
    "${run[@]}" reg add "$key" /v DisableUdevd /t REG_DWORD /d 1 /f >/dev/null 2>&1 ||
    die "cannot set winebus's options in $prefix"
  WINEPREFIX=$prefix timeout 60 /usr/lib/wine/wineserver -w || true
  local file base dir
  while IFS= read -r -d '' file; do
    base=$(basename "$file")
    for dir in "$wine_dir/x86_64-windows" "$wine_dir/i386-windows" /usr/share/wine/nls; do
      if [[ -f $dir/$base ]] && cmp -s "$file" "$dir/$base"; then
        ln -sf "$dir/$base" "$file"
        break
      fi
    done
  done < <(find "$prefix/drive_c" -type f -print0)
  echo "$stamp" >"$prefix/.k7r-complete"
}

# The Windows programs and the prefix, into the initramfs.
stage_windows() {
  local stage=$1
  mkdir -p "$stage/win" "$stage/usr"
  local file
  for file in k7r-flash.exe hidapi.dll; do
    [[ -f $windows/$file ]] || die "$windows holds no $file"
    cp "$windows/$file" "$stage/win/"
  done
  [[ -f $cfgmgr32 ]] || die "no cfgmgr32.dll for Wine: --cfgmgr32 names none"
  cp "$cfgmgr32" "$stage/win/cfgmgr32.dll"
  # The windowed program on the tests' stand-in web view loader, with a 16 KiB image installed.
  if [[ -n $updater ]]; then
    mkdir -p "$stage/win-app"
    cp "$updater" "$stage/win-app/k7r-updater.exe"
    cp "$webview2_standin" "$stage/win-app/WebView2Loader.dll"
    cp "$windows/hidapi.dll" "$cfgmgr32" "$stage/win-app/"
    mkdir -p "$(dirname "$stage/win-app/$K7R_FIRMWARE_RESOURCE")"
    cp "$stage/data/image16384.bin" "$stage/win-app/$K7R_FIRMWARE_RESOURCE"
  fi
  wine_prefix
  cp -a "$cache/wine-prefix" "$stage/wine-prefix"
  rm -f "$stage/wine-prefix/.k7r-complete"
  /usr/lib/wine/wine64 --version >"$stage/etc/k7r/wine-version"
  # Fontconfig (loaded by Wine's graphics driver even for a console program) complains on
  # standard error without a configuration; an empty one is enough.
  mkdir -p "$stage/etc/fonts"
  echo '<fontconfig><cachedir>/tmp/fontconfig</cachedir></fontconfig>' >"$stage/etc/fonts/fonts.conf"
}

# Writes `size` pseudo-random bytes; different every run, which is what the image check wants.
make_image() { head -c "$2" /dev/urandom >"$1"; }

build_initramfs() {
  local stage=$work/stage
  rm -rf "$stage"
  mkdir -p "$stage"/{bin,sbin,etc/k7r,lib/modules,data,proc,sys,dev,run,tmp,lib/udev/rules.d}
  cp /bin/busybox "$stage/bin/busybox"
  # ldd fails on a static executable.
  if ldd "$stage/bin/busybox" >/dev/null 2>&1; then
    die "/bin/busybox is not static: apt-get install busybox-static"
  fi

  # Modules in the order modprobe would load them, each once.
  local version modules=(usb-common usbcore hid usbhid hid-generic configfs udc-core libcomposite
    usb_f_hid dummy_hcd uhid)
  # Wine comes from the host's /usr over 9p (virtio).
  [[ -n $windows ]] && modules+=(virtio_pci 9pnet_virtio 9p)
  version=$(ls "$cache/root/lib/modules")
  : >"$stage/lib/modules/order"
  # modprobe names each module with its full path under the unpacked tree.
  local path name
  while read -r _ path _; do
    name=$(basename "$path" .ko)
    grep -qx "$name" "$stage/lib/modules/order" && continue
    cp "$path" "$stage/lib/modules/$name.ko"
    echo "$name" >>"$stage/lib/modules/order"
  done < <(for m in "${modules[@]}"; do
    modprobe -d "$cache/root" -S "$version" --show-depends "$m"
  done | grep '^insmod ')

  install_with_libs "$speaker" /bin/k7r-usb-speaker "$stage"
  # The Linux host programs and files; a run for the Windows groups alone goes without them.
  [[ -n $hid_calls ]] && install_with_libs "$flash" /bin/k7r-flash "$stage"
  [[ -n $driver ]] && install_with_libs "$driver" /bin/k7r-app-driver "$stage"
  [[ -n $hid_calls ]] && install_with_libs "$hid_calls" /lib/k7r/libk7r-hid-calls.so "$stage"
  install_with_libs "$cache/root/bin/udevadm" /bin/udevadm "$stage"
  cp "$cache"/root/lib/udev/rules.d/7[013]-*.rules "$stage/etc/k7r/"
  if [[ -n $rule ]]; then
    cp "$rule" "$stage/etc/k7r/60-k7r-updater.rules"
    # The control: the same rule for a product that is not the speaker's.
    sed 's/3f00/3f01/g' "$rule" >"$stage/etc/k7r/60-other-product.rules"
    grep -q 3f01 "$stage/etc/k7r/60-other-product.rules" || die "the udev rule names no 3f00"
  fi
  [[ -n $faults ]] && cp "$faults" "$stage/etc/k7r/faults.txt"
  cp "$here/init" "$stage/init"
  cp "$here/cases.sh" "$stage/etc/k7r/cases.sh"
  chmod +x "$stage/init"
  # Vendor page, one 64-byte input and one 64-byte output report, no report IDs.
  printf '\x06\x00\xff\x09\x01\xa1\x01\x15\x00\x26\xff\x00\x75\x08\x95\x40\x09\x01\x81\x02\x95\x40\x09\x01\x91\x02\xc0' \
    >"$stage/etc/k7r/report_desc.bin"

  # Images, and the lines k7r-flash prints for each on the emulated speaker: the VM run must
  # print exactly the same.
  # None of the emulated speaker's settings leaks in from the caller's shell.
  local size
  source "$here/../../../scripts/desktop/emulated_speaker.sh" || die "no emulated speaker settings"
  for size in 48 100 4096 16384 65536 262144; do
    make_image "$stage/data/image$size.bin" "$size"
    env "${EMULATED_SPEAKER_CLEARED[@]}" LD_PRELOAD="$emulator" \
      ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" \
      "$flash" "$stage/data/image$size.bin" >"$stage/data/image$size.out" ||
      die "k7r-flash failed on the emulated speaker with a $size-byte image"
  done
  for size in 4096 65536 262144; do
    local installed=$stage/data/app$size/$K7R_FIRMWARE_RESOURCE
    mkdir -p "$(dirname "$installed")"
    cp "$stage/data/image$size.bin" "$installed"
  done

  [[ -n $windows ]] && stage_windows "$stage"

  (cd "$stage" && find . -print0 | cpio --null -o -H newc --quiet) >"$work/initramfs.cpio"
}

boot() {
  local kernel
  kernel=$(ls "$cache"/root/boot/vmlinuz-*)
  local console=$work/console.log results=$work/results.txt
  : >"$console"
  : >"$results"
  local start=$EPOCHREALTIME booted="" status=0 share=()
  # Wine, for the Windows programs: the host's /usr, read-only.
  [[ -n $windows ]] && share=(-virtfs "local,path=/usr,mount_tag=usr,security_model=none,readonly=on")
  # The kernel reboots at once on a panic (an /init that dies), and -no-reboot turns that into
  # QEMU's exit; `timeout` bounds everything else.
  set +e
  timeout -k 10 "$limit" qemu-system-x86_64 -accel tcg -m 1024 -smp 1 -nodefaults -no-reboot \
    -display none -serial stdio -kernel "$kernel" -initrd "$work/initramfs.cpio" \
    "${share[@]}" \
    -append "console=ttyS0 panic=-1 loglevel=3${groups:+ k7r_groups=$groups}" </dev/null 2>&1 |
    while IFS= read -r line; do
      line=${line%$'\r'}
      printf '%s\n' "$line" >>"$console"
      case $line in
        K7R-INIT*)
          awk -v s="$start" -v n="$EPOCHREALTIME" 'BEGIN { printf "K7R-PERF vm boot_ms=%d\n", (n - s) * 1000 }' \
            >>"$results"
          ;;
        K7R-*) printf '%s\n' "$line" >>"$results" ;;
      esac
    done
  status=${PIPESTATUS[0]}
  set -e
  local total
  total=$(awk -v s="$start" -v n="$EPOCHREALTIME" 'BEGIN { printf "%d", (n - s) * 1000 }')
  echo "K7R-PERF vm total_ms=$total" >>"$results"

  grep -E '^K7R-(PERF|CASE)' "$results" || true
  if [[ $status -eq 124 || $status -eq 137 ]]; then
    echo "the VM did not finish within ${limit} s; console log: $console" >&2
    return 1
  fi
  if ! grep -q '^K7R-DONE' "$results"; then
    echo "the VM stopped before its end (QEMU status $status); console log: $console" >&2
    tail -n 30 "$console" >&2
    return 1
  fi
}

run() {
  limit=600
  groups=""
  windows="" cfgmgr32="" updater="" webview2_standin="" driver="" hid_calls="" rule="" faults=""
  while (($#)); do
    case $1 in
      --work) work=$2 ;;
      --cache) cache=$2 ;;
      --flash) flash=$2 ;;
      --speaker) speaker=$2 ;;
      --driver) driver=$2 ;;
      --hid-calls) hid_calls=$2 ;;
      --emulator) emulator=$2 ;;
      --rule) rule=$2 ;;
      --faults) faults=$2 ;;
      --limit) limit=$2 ;;
      --groups) groups=$2 ;;
      --windows) windows=$(realpath "$2") ;;
      --cfgmgr32) cfgmgr32=$2 ;;
      --updater) updater=$2 ;;
      --webview2-standin) webview2_standin=$2 ;;
      *) die "unknown argument $1" ;;
    esac
    shift 2
  done
  local tool
  for tool in qemu-system-x86_64 cpio depmod modprobe dpkg-deb strip; do
    command -v "$tool" >/dev/null || die "$tool is missing: run scripts/install-deps.sh as root"
  done
  [[ -x /bin/busybox ]] || die "busybox is missing: run scripts/install-deps.sh as root"
  local program
  for program in "$flash" "$speaker" "$emulator" ${driver:+"$driver"} ${hid_calls:+"$hid_calls"}; do
    [[ -f $program ]] || die "$program is missing: build it first (the ci preset's programs)"
  done
  mkdir -p "$work" "$cache"
  work=$(realpath "$work")
  cache=$(realpath "$cache")
  rm -f "$work/results.txt"
  local t0=$EPOCHREALTIME
  fetch "$cache"
  build_initramfs
  awk -v s="$t0" -v n="$EPOCHREALTIME" \
    'BEGIN { printf "K7R-PERF host prepare_ms=%d (fetch when not cached, initramfs)\n", (n - s) * 1000 }'
  boot
}

case ${1:-} in
  run) shift && run "$@" ;;
  check) check_group "$2" "$3" ;;
  *) die "usage: run_vm.sh run ... | run_vm.sh check DIR GROUP" ;;
esac
