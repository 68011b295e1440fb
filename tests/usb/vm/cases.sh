# The cases on the real stack, sourced by /init (busybox sh). Each case prints one line
#   K7R-CASE GROUP NAME ok|FAIL ms=WALL_TIME [what went wrong]
# followed, when it failed, by "K7R-LOG GROUP ..." lines with the ends of its logs. Benchmark
# figures are "K7R-PERF GROUP ..." lines.
#
# The speaker is a configfs HID gadget on dummy_hcd (a real USB device to usbhid) served by
# k7r-usb-speaker, or a uhid device served by the same program. Every host program runs with
# libk7r-hid-calls.so preloaded, which counts the device handles it opens and closes.

G=/sys/kernel/config/usb_gadget
SPEAKER_LIST_LINE="0416:3f00  K7R ISP"
FLASH_LIMIT=180
IMAGE_MAX=262144
# An exchange's time is the same for any size; images this large give it over enough of them.
PERF_MIN=65536

now_ms() {
  read -r up _ </proc/uptime
  s=${up%.*}
  c=${up#*.}
  c=${c#0}
  echo $((s * 1000 + c * 10))
}

# ---- gadgets ------------------------------------------------------------------------------

# make_gadget NAME VENDOR PRODUCT PRODUCT_STRING NO_OUT_ENDPOINT
# An empty product string leaves the device without one.
make_gadget() {
  d=$G/$1
  mkdir -p "$d/strings/0x409" "$d/configs/c.1" "$d/functions/hid.usb0"
  echo "$2" >"$d/idVendor"
  echo "$3" >"$d/idProduct"
  echo 0x0200 >"$d/bcdUSB"
  if [ -n "$4" ]; then
    echo "VELM Audio" >"$d/strings/0x409/manufacturer"
    echo "$4" >"$d/strings/0x409/product"
  fi
  f=$d/functions/hid.usb0
  echo 0 >"$f/protocol"
  echo 0 >"$f/subclass"
  echo 64 >"$f/report_length"
  cat /etc/k7r/report_desc.bin >"$f/report_desc"
  # Only while the function is not linked into a configuration.
  [ "$5" = 1 ] && echo 1 >"$f/no_out_endpoint"
  ln -s "$f" "$d/configs/c.1/"
}

hidraw_count() { ls /dev/ | grep -c '^hidraw'; }

# wait_for CONDITION... : up to 5 s
wait_for() {
  i=0
  while ! "$@"; do
    i=$((i + 1))
    [ $i -gt 250 ] && return 1
    usleep 20000
  done
}

hidraw_count_is() { [ "$(hidraw_count)" -eq "$1" ]; }

# plug NAME UDC SPEED: binds the gadget and waits for its hidraw node on the host side.
plug() {
  before=$(hidraw_count)
  echo "$3" >"$G/$1/max_speed"
  echo "$2" >"$G/$1/UDC" || { fail "cannot bind $1 to $2"; return 1; }
  wait_for hidraw_count_is $((before + 1)) || { fail "no hidraw node for $1"; return 1; }
  wait_for hidg_node "$1" >/dev/null || { fail "no hidg node for $1"; return 1; }
}

unplug_all() {
  for d in "$G"/*/; do
    [ -n "$(cat "$d/UDC" 2>/dev/null)" ] && echo "" >"$d/UDC"
  done
  wait_for hidraw_count_is 0
}

# The /dev node of a gadget's HID function, from its device number.
hidg_node() {
  mm=$(cat "$G/$1/functions/hid.usb0/dev" 2>/dev/null) || return 1
  node=$(sed -n 's/^DEVNAME=//p' "/sys/dev/char/$mm/uevent" 2>/dev/null)
  [ -n "$node" ] && [ -e "/dev/$node" ] && echo "/dev/$node"
}

# ---- the device program -------------------------------------------------------------------

# speaker_start TAG (hidg GADGET | uhid) [k7r-usb-speaker options]
speaker_start() {
  tag=$1
  if [ "$2" = uhid ]; then
    shift 2
    k7r-usb-speaker --uhid --image-out "/tmp/rx.$tag" "$@" >"/tmp/speaker.$tag" 2>&1 &
  else
    gadget=$3
    shift 3
    k7r-usb-speaker --hidg "$(hidg_node "$gadget")" --udc-file "$G/$gadget/UDC" \
      --image-out "/tmp/rx.$tag" "$@" >"/tmp/speaker.$tag" 2>&1 &
  fi
  echo $! >"/tmp/pid.$tag"
  wait_for grep -qs '^speaker: ready' "/tmp/speaker.$tag" || fail "speaker $tag did not start"
}

# speaker_stop TAG [wait]: stops the speaker, or with `wait` first gives it up to 30 s to end
# by itself (it does once it has unplugged itself). Its summary is the last thing it prints.
speaker_stop() {
  [ -f "/tmp/pid.$1" ] || return 0
  pid=$(cat "/tmp/pid.$1")
  if [ "$2" = wait ]; then
    i=0
    while ! grep -qs '^speaker: summary' "/tmp/speaker.$1" && [ $i -lt 1500 ]; do
      usleep 20000
      i=$((i + 1))
    done
  fi
  kill -TERM "$pid" 2>/dev/null
  wait "$pid"
  rm -f "/tmp/pid.$1"
}

# summary TAG KEY: a value from the speaker's closing line.
summary() {
  sed -n "s/^speaker: summary.* $2=\([^ ]*\).*/\1/p" "/tmp/speaker.$1"
}

# ---- host programs ------------------------------------------------------------------------

host_env() {
  env K7R_HID_CALLS=/tmp/calls LD_PRELOAD=/lib/k7r/libk7r-hid-calls.so \
    ASAN_OPTIONS=verify_asan_link_order=0 "$@"
}

# host CMD...: runs it in the foreground; sets status, out and err files.
host() {
  rm -f /tmp/calls
  host_env timeout $FLASH_LIMIT "$@" >/tmp/out 2>/tmp/err
  status=$?
}

# ---- checks -------------------------------------------------------------------------------

fail() { why="${why}${why:+; }$*"; }

expect_status() { [ "$status" -eq "$1" ] || fail "exit status $status, expected $1"; }
expect_out_file() { cmp -s /tmp/out "$1" || fail "standard output differs from $1"; }
expect_out_text() { [ "$(cat /tmp/out)" = "$1" ] || fail "standard output: $(head -c 300 /tmp/out)"; }
expect_no_err() { [ ! -s /tmp/err ] || fail "standard error: $(head -c 300 /tmp/err)"; }
# One line on standard error, matching the extended regular expression.
expect_err_line() {
  if [ "$(wc -l </tmp/err)" -ne 1 ] || ! grep -Eqx "$1" /tmp/err; then
    fail "standard error: $(head -c 300 /tmp/err)"
  fi
}
expect_calls() {
  grep -q "^opens=$1 closes=$1 unknown_closes=0 " /tmp/calls 2>/dev/null ||
    fail "device handles: $(cat /tmp/calls 2>/dev/null || echo 'no record'), expected $1 opened and closed"
}
expect_image() {  # expect_image TAG IMAGE
  cmp -s "/tmp/rx.$1" "$2" || fail "speaker $1 received $(wc -c <"/tmp/rx.$1") bytes, not $2"
  [ "$(summary "$1" complete)" = 1 ] || fail "speaker $1: last answer not sent"
}
expect_no_violation() {
  [ "$(summary "$1" violations)" = 0 ] ||
    fail "speaker $1: $(grep -m1 'violation' "/tmp/speaker.$1" || echo 'no summary')"
}

# ---- case frame ---------------------------------------------------------------------------

begin() {
  group=$1
  name=$2
  why=""
  rm -f /tmp/out /tmp/err /tmp/calls /tmp/speaker.* /tmp/rx.* /tmp/replugged /tmp/*.[xy]
  t0=$(now_ms)
}

end() {
  ms=$(($(now_ms) - t0))
  for f in /tmp/pid.*; do [ -f "$f" ] && speaker_stop "${f#/tmp/pid.}"; done
  if [ -z "$why" ]; then
    echo "K7R-CASE $group $name ok ms=$ms"
  else
    echo "K7R-CASE $group $name FAIL ms=$ms $why"
    for f in /tmp/out /tmp/err /tmp/calls /tmp/speaker.* /tmp/*.[xy]; do
      [ -s "$f" ] && tail -n 6 "$f" | sed "s|^|K7R-LOG $group $name ${f#/tmp/}: |"
    done
  fi
  [ -n "$keep_plugged" ] || unplug_all
  [ -n "$(pidof k7r-usb-speaker)" ] && kill -KILL $(pidof k7r-usb-speaker) 2>/dev/null
}

# ---- cases --------------------------------------------------------------------------------

udc() { ls /sys/class/udc | sed -n "$(($1 + 1))p"; }

# flash_case GROUP NAME SPEED IMAGE [GADGET]: a whole update through k7r-flash.
flash_case() {
  gadget=${5:-speaker}
  begin "$1" "$2"
  plug "$gadget" "$(udc 0)" "$3"
  speed=$(cat "/sys/class/udc/$(udc 0)/current_speed")
  [ "$speed" = "$3" ] || fail "connected at $speed, not $3"
  speaker_start a hidg "$gadget"
  host k7r-flash "$4"
  speaker_stop a
  expect_status 0
  expect_out_file "${4%.bin}.out"
  expect_no_err
  expect_image a "$4"
  expect_no_violation a
  expect_calls 1
  if [ "$(wc -c <"$4")" -ge $PERF_MIN ]; then
    echo "K7R-PERF $1 $2 exchanges=$(summary a exchanges) exchange_us=$(summary a exchange_us)"
  fi
  end
}

list_cases() {
  begin list no_speaker
  host k7r-flash --list
  expect_status 0
  expect_out_text ""
  end

  begin list speaker
  plug speaker "$(udc 0)" full-speed
  host k7r-flash --list
  expect_status 0
  expect_out_text "$SPEAKER_LIST_LINE"
  end

  begin list speaker_and_other_hid
  plug speaker "$(udc 0)" full-speed
  plug other "$(udc 1)" full-speed
  host k7r-flash --list
  expect_status 0
  [ "$(sort /tmp/out)" = "$(printf '%s\n%s' "$SPEAKER_LIST_LINE" "1a2b:0001  Unknown")" ] ||
    fail "listed: $(cat /tmp/out)"
  end
}

no_speaker_cases() {
  begin no_speaker nothing_plugged
  host k7r-flash /data/image100.bin
  expect_status 1
  expect_err_line 'HID error: .+'
  expect_out_text ""
  expect_calls 0
  end

  begin no_speaker other_hid_only
  plug other "$(udc 1)" full-speed
  host k7r-flash /data/image100.bin
  expect_status 1
  expect_err_line 'HID error: .+'
  expect_calls 0
  end
}

# The largest image the loader takes once, at full speed; at high speed the same path carries
# a quarter of it (each case costs the VM its whole transfer).
update_cases() {
  for size in 48 100 $IMAGE_MAX; do
    flash_case update "full_speed_$size" full-speed "/data/image$size.bin"
  done
  flash_case update high_speed_65536 high-speed /data/image65536.bin
}

no_out_endpoint_cases() {
  flash_case no_out_endpoint full_speed_100 full-speed /data/image100.bin speaker_no_out
  # The function really has only its IN endpoint: usbhid sends output reports as SET_REPORT.
  flash_case no_out_endpoint high_speed_4096 high-speed /data/image4096.bin speaker_no_out
}

app_cases() {
  begin app detect_nothing
  host k7r-app-driver /data/app262144 detect
  grep -qx 'driver: reply detect ok \[\]' /tmp/out || fail "$(grep driver: /tmp/out)"
  end

  begin app detect_speaker
  plug speaker "$(udc 0)" full-speed
  plug other "$(udc 1)" full-speed
  host k7r-app-driver /data/app262144 detect
  grep -qx 'driver: reply detect ok \["VELM Audio K7R Speaker"\]' /tmp/out ||
    fail "$(grep driver: /tmp/out)"
  end

  released='in_progress=false registered= calls=+CmdOrCtrl+Q,+Alt+F4,-CmdOrCtrl+Q,-Alt+F4'
  begin app update_65536
  plug speaker "$(udc 0)" full-speed
  speaker_start a hidg speaker
  host k7r-app-driver /data/app65536 update
  speaker_stop a
  expect_status 0
  grep -qx 'driver: reply update ok null' /tmp/out || fail "$(grep driver: /tmp/out)"
  grep -qx "driver: state $released" /tmp/out || fail "$(grep 'driver: state' /tmp/out)"
  grep -vq '^driver: ' /tmp/out || fail "no progress lines"
  expect_image a /data/image65536.bin
  expect_no_violation a
  expect_calls 1
  end

  # Unplugged while the app waits for an answer; once the speaker is back, a new update runs.
  begin app unplug_then_update_again
  plug speaker "$(udc 0)" full-speed
  speaker_start a hidg speaker --fault read@20
  rm -f /tmp/calls
  host_env timeout $FLASH_LIMIT k7r-app-driver /data/app4096 update await:/tmp/replugged update \
    >/tmp/out 2>/tmp/err &
  driver=$!
  speaker_stop a wait
  grep -q '^speaker: unplugged' /tmp/speaker.a || fail "the speaker did not unplug"
  wait_for hidraw_count_is 0 || fail "the hidraw node stayed"
  plug speaker "$(udc 0)" full-speed
  speaker_start b hidg speaker
  touch /tmp/replugged
  wait $driver
  status=$?
  speaker_stop b
  expect_status 0
  [ "$(grep -c "^driver: state $released\$" /tmp/out)" -eq 2 ] ||
    fail "$(grep 'driver: state' /tmp/out)"
  [ "$(grep '^driver: reply' /tmp/out | tr '\n' '/')" = \
    'driver: reply update failed "Update process failed"/driver: reply update ok null/' ] ||
    fail "replies: $(grep '^driver: reply' /tmp/out | tr '\n' '/')"
  expect_image b /data/image4096.bin
  expect_calls 2
  end
}

# unplug_case GROUP NAME FAULT ROUTE: the speaker leaves (as its fault says) during an update.
unplug_case() {
  begin "$1" "$2"
  if [ "$4" = uhid ]; then
    speaker_start a uhid --fault "$3"
    wait_for hidraw_count_is 1 || fail "no hidraw node for the uhid speaker"
  else
    plug speaker "$(udc 0)" full-speed
    speaker_start a hidg speaker --fault "$3"
  fi
  rm -f /tmp/calls
  host_env timeout $FLASH_LIMIT k7r-flash /data/image4096.bin >/tmp/out 2>/tmp/err &
  flash=$!
  speaker_stop a wait
  wait $flash
  status=$?
  exited=$(now_ms)
  unplugged=$(sed -n 's/^speaker: unplugged .*uptime_ms=//p' /tmp/speaker.a)
  failed=$(sed -n 's/.* failed_at_ms=//p' /tmp/calls 2>/dev/null)
  expect_status 1
  expect_err_line 'HID error: .+'
  expect_calls 1
  if [ -z "$unplugged" ] || [ -z "$failed" ] || [ "$failed" -lt 0 ]; then
    fail "unplugged at ${unplugged:-never}, a HID call failed at ${failed:-never}"
  else
    # The library's answer to the unplug; the program's exit adds the sanitizers' checks.
    after=$((failed - unplugged))
    [ $after -le 1000 ] || fail "the HID error came $after ms after the unplug, not within 1000"
    echo "K7R-PERF $1 $2 error_after_unplug_ms=$after exit_after_unplug_ms=$((exited - unplugged)) ($(cat /tmp/err))"
  fi
  end
}

unplug_cases() {
  unplug_case unplug while_waiting_for_an_answer read@5 hidg
  unplug_case unplug just_after_an_answer write@5 hidg
}

two_speakers_cases() {
  begin two_speakers update_goes_to_one
  plug speaker "$(udc 0)" full-speed
  plug speaker2 "$(udc 1)" full-speed
  speaker_start a hidg speaker
  speaker_start b hidg speaker2
  host k7r-flash --list
  [ "$(cat /tmp/out)" = "$(printf '%s\n%s' "$SPEAKER_LIST_LINE" "$SPEAKER_LIST_LINE")" ] ||
    fail "listed: $(cat /tmp/out)"
  host k7r-flash /data/image4096.bin
  speaker_stop a
  speaker_stop b
  expect_status 0
  expect_calls 1
  got_a=$(summary a exchanges)
  got_b=$(summary b exchanges)
  if [ "$got_a" != 0 ] && [ "$got_b" = 0 ]; then
    expect_image a /data/image4096.bin
  elif [ "$got_a" = 0 ] && [ "$got_b" != 0 ]; then
    expect_image b /data/image4096.bin
  else
    fail "exchanges: $got_a with the first speaker, $got_b with the second"
  fi
  end
}

# ---- one writer per speaker ----------------------------------------------------------------

BUSY='IO error: the speaker is being updated by another program'

# racer TAG CMD...: a host program in the background with files of its own (out.TAG, err.TAG,
# calls.TAG); its PID in racer_pid.
racer() {
  tag=$1
  shift
  rm -f "/tmp/calls.$tag"
  env K7R_HID_CALLS="/tmp/calls.$tag" LD_PRELOAD=/lib/k7r/libk7r-hid-calls.so \
    ASAN_OPTIONS=verify_asan_link_order=0 timeout $FLASH_LIMIT "$@" \
    >"/tmp/out.$tag" 2>"/tmp/err.$tag" &
  racer_pid=$!
}

# race CMD...: a flasher of the 64 KiB image (x) and CMD (y) started together; waits for both
# and sets their statuses sx and sy. The image takes seconds to write here, so the second
# program always starts while the first one is writing.
race() {
  # shellcheck disable=SC2086 # race_x: words that go before the flasher
  racer x ${race_x:-} k7r-flash /data/image65536.bin
  x=$racer_pid
  racer y "$@"
  y=$racer_pid
  wait $x
  sx=$?
  wait $y
  sy=$?
}

# race_outcome TAG: 0 when the racer wrote the whole image, 1 when it was refused as busy (before it
# opened the speaker), 2 otherwise. A flasher says so by its status; the application driver by
# its reply, and its refusal by its line on standard output.
race_outcome() {
  case $1 in
    x) status=$sx ;;
    y) status=$sy ;;
  esac
  if grep -q '^driver: ' "/tmp/out.$1"; then
    if grep -qx 'driver: reply update ok null' "/tmp/out.$1"; then return 0; fi
    grep -qx "Update refused: ${BUSY#IO error: }" "/tmp/out.$1" &&
      grep -q '^opens=0 closes=0 ' "/tmp/calls.$1" && return 1
    return 2
  fi
  [ "$status" -eq 0 ] && return 0
  [ "$status" -eq 1 ] && grep -qx "$BUSY" "/tmp/err.$1" &&
    grep -q '^opens=0 closes=0 ' "/tmp/calls.$1" && return 1
  return 2
}

# claim_race_case NAME CMD...: a flasher and CMD started together on one speaker: exactly one
# writes the whole image, the other is refused having opened nothing.
claim_race_case() {
  begin claim "$1"
  shift
  plug speaker "$(udc 0)" full-speed
  speaker_start a hidg speaker
  # The node open to the seat's user, as the udev rule's uaccess tag makes it.
  chmod 0666 /dev/hidraw*
  race "$@"
  speaker_stop a
  race_outcome x
  ox=$?
  race_outcome y
  oy=$?
  [ "$ox$oy" = 01 ] || [ "$ox$oy" = 10 ] ||
    fail "outcomes $ox and $oy (0 wrote, 1 refused), statuses $sx and $sy: $(cat /tmp/err.x /tmp/err.y | head -c 200)"
  expect_image a /data/image65536.bin
  expect_no_violation a
  end
}

claim_cases() {
  claim_race_case two_flashers_one_speaker k7r-flash /data/image65536.bin
  claim_race_case flasher_and_app_one_speaker k7r-app-driver /data/app65536 update

  # Root without a runtime folder (sudo, cron, ssh) against an ordinary user with one: the
  # claim is the node's, whoever holds it. The user's programs run through su, which keeps the
  # racer's environment (-p) and adds the user's runtime folder.
  grep -qs '^root:' /etc/passwd || echo 'root:x:0:0:root:/root:/bin/sh' >>/etc/passwd
  grep -qs '^user:' /etc/passwd || echo 'user:x:1000:1000:user:/tmp:/bin/sh' >>/etc/passwd
  mkdir -p /tmp/run-1000
  chown 1000:1000 /tmp/run-1000
  chmod 0700 /tmp/run-1000
  race_x="env -u XDG_RUNTIME_DIR"
  claim_race_case root_and_user_one_speaker su -p -s /bin/sh user -c \
    'XDG_RUNTIME_DIR=/tmp/run-1000 exec k7r-flash /data/image65536.bin'
  claim_race_case root_flasher_and_user_app_one_speaker su -p -s /bin/sh user -c \
    'XDG_RUNTIME_DIR=/tmp/run-1000 exec k7r-app-driver /data/app65536 update'
  race_x=

  begin claim two_flashers_two_speakers
  plug speaker "$(udc 0)" full-speed
  plug speaker2 "$(udc 1)" full-speed
  speaker_start a hidg speaker
  speaker_start b hidg speaker2
  race k7r-flash /data/image65536.bin
  speaker_stop a
  speaker_stop b
  [ "$sx/$sy" = 0/0 ] || fail "exit statuses $sx and $sy: $(cat /tmp/err.x /tmp/err.y | head -c 200)"
  expect_image a /data/image65536.bin
  expect_image b /data/image65536.bin
  end

  # A flasher killed mid-update leaves the speaker to the next one at once. The speaker's
  # loader, left half way through an image, is started again first, as a user would
  # power-cycle it; the device node stays, and with it the claim's name.
  begin claim killed_flasher_releases_the_speaker
  plug speaker "$(udc 0)" full-speed
  speaker_start a hidg speaker
  racer x k7r-flash /data/image262144.bin
  x=$racer_pid
  wait_for grep -qs '^Wrote' /tmp/out.x || fail "the first flasher wrote nothing"
  kill -KILL $x
  wait $x
  speaker_stop a
  speaker_start b hidg speaker
  host k7r-flash /data/image4096.bin
  speaker_stop b
  expect_status 0
  expect_no_err
  expect_image b /data/image4096.bin
  end

  # The known boundary: one writer per speaker among programs that share /dev. A second device
  # file for the same speaker (here a mount namespace with a /dev of its own, as a container
  # has, and the node made again with mknod) is another file, with locks of its own, and the
  # kernel has no lock on the device itself. Both flashers claim the speaker and write it, and
  # its loader refuses the mixed packets. The case holds the boundary as it is: should a lock
  # on the device itself ever exist, the second flasher is refused and this case must say so.
  begin claim second_device_file_is_the_known_boundary
  plug speaker "$(udc 0)" full-speed
  speaker_start a hidg speaker
  chmod 0666 /dev/hidraw*
  node=$(ls /sys/class/hidraw | head -n 1)
  numbers=$(cat "/sys/class/hidraw/$node/dev")
  race unshare -m sh -c "mount -t tmpfs none /dev && mknod /dev/null c 1 3 &&
    mknod /dev/urandom c 1 9 && mknod /dev/$node c ${numbers%:*} ${numbers#*:} &&
    chmod 0666 /dev/null /dev/urandom /dev/$node && exec k7r-flash /data/image65536.bin"
  speaker_stop a
  race_outcome x
  ox=$?
  race_outcome y
  oy=$?
  if [ "$ox" = 1 ] || [ "$oy" = 1 ]; then
    fail "refused as busy (outcomes $ox and $oy): the boundary has moved, see README"
  fi
  grep -q '^opens=1 ' /tmp/calls.y ||
    fail "the flasher with its own /dev did not open the speaker: $(cat /tmp/calls.y 2>/dev/null) $(head -c 200 /tmp/err.y)"
  end
}

# udev_case NAME RULE EXPECTATION(uaccess|none)
udev_case() {
  begin udev "$1"
  plug speaker "$(udc 0)" full-speed
  rm -rf /run/udev /lib/udev/rules.d
  mkdir -p /run/udev /lib/udev/rules.d
  cp "/etc/k7r/$2" /etc/k7r/70-uaccess.rules /etc/k7r/71-seat.rules \
    /etc/k7r/73-seat-late.rules /lib/udev/rules.d/
  node=$(ls /sys/class/hidraw | head -n 1)
  udevadm test "/sys/class/hidraw/$node" >/tmp/out 2>/tmp/err
  tags=$(grep -h '^CURRENT_TAGS=' /tmp/out /tmp/err | tail -n 1)
  case "$3:$tags" in
    uaccess:*:uaccess:*) ;;
    none:*:uaccess:*) fail "tagged uaccess by $2: $tags" ;;
    none:*) ;;
    *) fail "not tagged uaccess by $2: ${tags:-no CURRENT_TAGS}" ;;
  esac
  end
}

udev_cases() {
  udev_case speaker_gets_uaccess 60-k7r-updater.rules uaccess
  udev_case other_product_does_not 60-other-product.rules none
}

uhid_cases() {
  begin uhid list
  speaker_start a uhid
  wait_for hidraw_count_is 1 || fail "no hidraw node"
  host k7r-flash --list
  expect_out_text "$SPEAKER_LIST_LINE"
  end

  begin uhid update_4096
  speaker_start a uhid
  wait_for hidraw_count_is 1 || fail "no hidraw node"
  host k7r-flash /data/image4096.bin
  speaker_stop a
  expect_status 0
  expect_out_file /data/image4096.out
  expect_image a /data/image4096.bin
  expect_no_violation a
  expect_calls 1
  # uhid shows the host's open and close of the hidraw node.
  [ "$(summary a opens):$(summary a closes)" = 1:1 ] ||
    fail "hidraw opened $(summary a opens) and closed $(summary a closes) times"
  echo "K7R-PERF uhid update_4096 exchanges=$(summary a exchanges) exchange_us=$(summary a exchange_us)"
  end

  unplug_case uhid unplug_while_waiting read@5 uhid
}

# Every exchange fault of the loader model, from the table the emulated speaker runs too. A
# fourth column, when present, is what the host sees through the kernel's hidraw instead.
fault_cases() {
  route=$1
  while IFS='|' read -r fault expected pattern on_hidraw; do
    case $fault in '#'* | '') continue ;; esac
    [ -n "$on_hidraw" ] && pattern=$on_hidraw
    begin "faults_$route" "$fault"
    fault_arg=$fault
    [ "$fault" = none ] && fault_arg=""
    if [ "$route" = uhid ]; then
      speaker_start a uhid --fault "$fault_arg"
      [ "$fault" = write@0 ] || wait_for hidraw_count_is 1 || fail "no hidraw node"
    else
      plug speaker "$(udc 0)" full-speed
      speaker_start a hidg speaker --fault "$fault_arg"
    fi
    started=$(now_ms)
    host k7r-flash /data/image100.bin
    took=$(($(now_ms) - started))
    speaker_stop a
    expect_status "$expected"
    if [ -n "$pattern" ]; then expect_err_line "$pattern"; else expect_no_err; fi
    expect_no_violation a
    grep -q '^opens=\([01]\) closes=\1 unknown_closes=0 ' /tmp/calls ||
      fail "device handles: $(cat /tmp/calls 2>/dev/null)"
    case $pattern in
      *'got 0') [ $took -ge 5000 ] || fail "gave up after $took ms, before the 5 s time-out" ;;
    esac
    # The device leaves where the model said: a write fault right after the previous answer.
    case $fault in
      write@0) when=at_start ;;
      write@*) when=after_answer ;;
      read@*) when=on_packet ;;
      *) when="" ;;
    esac
    if [ -n "$when" ] && ! grep -q "^speaker: unplugged exchange=${fault#*@} when=$when " /tmp/speaker.a; then
      fail "expected the speaker to unplug $when at exchange ${fault#*@}: $(grep unplugged /tmp/speaker.a)"
    fi
    end
  done </etc/k7r/faults.txt
}

# ---- Windows: k7r-flash.exe under Wine ----------------------------------------------------
#
# The Windows build's k7r-flash.exe and hidapi.dll (hidapi's Windows back end) under Debian's
# wine64, reaching the gadget speaker through Wine's own HID stack: winebus.sys reads the
# hidraw node and offers it to hid.dll and SetupAPI. Wine comes from the host's /usr (9p); the
# prefix was made on the host. Wine 8.0's cfgmgr32 lacks one function hidapi needs to start
# and leaves the two it lists devices with as stubs; the tests' cfgmgr32.dll beside the
# program supplies them (tests/usb/wine/). The windowed program (windows_app) needs a display:
# Xvfb, started before the session.

WINE=/usr/lib/wine/wine64
WINE_OVERRIDES='mscoree,mshtml=;cfgmgr32=n'

wine_env() {
  env HOME=/tmp USER=root WINEPREFIX=/wine-prefix WINEDEBUG="${WINEDEBUG:--all}" \
    WINEDLLOVERRIDES="$WINE_OVERRIDES" "$@"
}

# win_host ARGS...: k7r-flash.exe in the foreground, as `host` runs the Linux one.
win_host() {
  wine_env timeout $FLASH_LIMIT $WINE /win/k7r-flash.exe "$@" >/tmp/out 2>/tmp/err
  status=$?
}

# The session's first program starts Wine's services (winebus among them: it reads the hidraw
# nodes there are, and then watches /dev). A program that waits on standard input holds the
# session, so each case's program starts in a few seconds, not tens.
wine_hold() {
  chown -R 0:0 /wine-prefix
  t_wine=$(now_ms)
  sleep 100000 | wine_env $WINE cmd /k >/dev/null 2>&1 &
  wine_env timeout $FLASH_LIMIT $WINE cmd /c exit 0 >/dev/null 2>&1 ||
    echo "K7R-ERROR Wine did not start"
  echo "K7R-PERF windows wine_start_ms=$(($(now_ms) - t_wine)) ($(cat /etc/k7r/wine-version))"
}

wine_release() {
  wine_env /usr/lib/wine/wineserver -k 2>/dev/null
  wine_env /usr/lib/wine/wineserver -w 2>/dev/null
  [ -n "$(pidof sleep)" ] && kill $(pidof sleep) 2>/dev/null
  [ -n "$(pidof Xvfb)" ] && kill $(pidof Xvfb) 2>/dev/null
}

# win_listed N: k7r-flash.exe --list shows N speakers, within 30 s (winebus offers a node, or
# takes one away, some time after the kernel does).
win_listed() {
  i=0
  while :; do
    wine_env timeout $FLASH_LIMIT $WINE /win/k7r-flash.exe --list >/tmp/listed 2>&1
    [ "$(grep -c '^0416:3f00  ' /tmp/listed)" -eq "$1" ] && return 0
    i=$((i + 1))
    [ $i -ge 15 ] && { fail "Wine lists $(grep -c '^0416:3f00  ' /tmp/listed) speakers, not $1"; return 1; }
    sleep 1
  done
}

# Every case runs in one Wine session, in this order, with the gadgets plugged once before it
# starts: Wine 8.0's winebus, watching /dev without a udev daemon, takes a node away when it
# goes but never takes one that comes later (tests/usb/README.md). So the cases with a speaker
# come first, then its unplug, then those without it.
windows_list_cases() {
  begin windows_list speaker
  win_host --list
  expect_status 0
  # Wine names a hidraw device by the kernel's HID name: maker and product.
  [ "$(grep '^0416:3f00  ' /tmp/out)" = "0416:3f00  VELM Audio K7R ISP" ] ||
    fail "listed: $(tr '\n' / </tmp/out)"
  expect_no_err
  end
}

windows_update_cases() {
  begin windows_update full_speed_65536
  speaker_start a hidg speaker
  win_host 'Z:\data\image65536.bin'
  speaker_stop a
  expect_status 0
  expect_out_file /data/image65536.out
  expect_no_err
  expect_image a /data/image65536.bin
  expect_no_violation a
  echo "K7R-PERF windows_update full_speed_65536 exchanges=$(summary a exchanges) exchange_us=$(summary a exchange_us)"
  end
}

# A speaker that stops answering: the time-out (5 s), then the protocol's error. The wait is
# timed from the packet the speaker leaves unanswered: Wine's start alone can take 5 s here.
windows_mute_cases() {
  begin windows_mute no_answer_to_the_update_command
  speaker_start a hidg speaker --fault timeout@2
  wine_env timeout $FLASH_LIMIT $WINE /win/k7r-flash.exe 'Z:\data\image100.bin' >/tmp/out 2>/tmp/err &
  flash=$!
  silent=""
  while kill -0 $flash 2>/dev/null; do
    if [ -z "$silent" ] && grep -qs '^speaker: silent' /tmp/speaker.a; then silent=$(now_ms); fi
    usleep 20000
  done
  wait $flash
  status=$?
  exited=$(now_ms)
  speaker_stop a
  expect_status 1
  expect_err_line 'K7R Protocol error: \[CMD_UPDATE_APROM\] Failed to read ACK buffer, expected 12 bytes, got 0'
  if [ -z "$silent" ]; then
    fail "the speaker never left a packet unanswered"
  else
    waited=$((exited - silent))
    [ $waited -ge 5000 ] || fail "gave up $waited ms after the unanswered packet, before the 5 s time-out"
    echo "K7R-PERF windows_mute no_answer_to_the_update_command exit_after_silence_ms=$waited"
  fi
  expect_no_violation a
  end
}

# A digest file beside the image that names another image: refused before the speaker is
# looked for, with the speaker plugged and answering.
windows_digest_cases() {
  begin windows_digest names_another_image
  speaker_start a hidg speaker
  mkdir -p /tmp/digest
  cp /data/image100.bin /tmp/digest/image.bin
  other=$(sha256sum /data/image4096.bin | cut -d' ' -f1)
  echo "$other  image.bin" >/tmp/digest/image.bin.sha256
  win_host 'Z:\tmp\digest\image.bin'
  speaker_stop a
  expect_status 2
  actual=$(sha256sum /data/image100.bin | cut -d' ' -f1)
  expect_err_line "k7r-flash: Z:.tmp.digest.image.bin is not the image to write: the image's SHA-256 digest is $actual, not $other"
  [ "$(summary a exchanges)" = 0 ] || fail "the speaker had $(summary a exchanges) exchanges"
  end
}

# Two k7r-flash.exe on one speaker at once: one writes the whole image, the other is refused.
# Under Wine an exchange takes some 25 ms here, so 16 KiB keep the first one writing for
# seconds, long after the second has started.
windows_claim_cases() {
  begin windows_claim two_flashers_one_speaker
  speaker_start a hidg speaker
  wine_env timeout $FLASH_LIMIT $WINE /win/k7r-flash.exe 'Z:\data\image16384.bin' >/tmp/out.x 2>/tmp/err.x &
  x=$!
  wine_env timeout $FLASH_LIMIT $WINE /win/k7r-flash.exe 'Z:\data\image16384.bin' >/tmp/out.y 2>/tmp/err.y &
  y=$!
  wait $x
  sx=$?
  wait $y
  sy=$?
  speaker_stop a
  refused=""
  [ "$sx" = 0 ] && [ "$sy" = 1 ] && refused=y
  [ "$sx" = 1 ] && [ "$sy" = 0 ] && refused=x
  if [ -z "$refused" ]; then
    fail "exit statuses $sx and $sy: $(cat /tmp/err.x /tmp/err.y | head -c 200)"
  elif [ "$(cat /tmp/err.$refused)" != "$BUSY" ]; then
    fail "the refused one said: $(head -c 200 /tmp/err.$refused)"
  fi
  expect_image a /data/image16384.bin
  expect_no_violation a
  end
}

# Unplugged while the program waits for an answer: a HID error at once, not the time-out.
windows_unplug_cases() {
  begin windows_unplug while_waiting_for_an_answer
  speaker_start a hidg speaker --fault read@5
  wine_env timeout $FLASH_LIMIT $WINE /win/k7r-flash.exe 'Z:\data\image4096.bin' >/tmp/out 2>/tmp/err &
  flash=$!
  speaker_stop a wait
  wait $flash
  status=$?
  exited=$(now_ms)
  unplugged=$(sed -n 's/^speaker: unplugged .*uptime_ms=//p' /tmp/speaker.a)
  expect_status 1
  expect_err_line 'HID error: .+'
  if [ -z "$unplugged" ]; then
    fail "the speaker did not unplug"
  else
    after=$((exited - unplugged))
    [ $after -lt 4000 ] || fail "the program ended $after ms after the unplug, not before the 5 s time-out"
    echo "K7R-PERF windows_unplug while_waiting_for_an_answer exit_after_unplug_ms=$after ($(cat /tmp/err))"
  fi
  end
}

# The windowed program's update on the tests' stand-in web view loader (the pages' side played
# from a script), with the same speaker: its reply, and the image whole on the speaker.
windows_app_cases() {
  begin windows_app update_16384
  if [ ! -f /win-app/k7r-updater.exe ]; then
    fail "no windowed program in this run"
  else
    speaker_start a hidg speaker
    invoke='{"id":%d,"request":{"kind":"invoke","name":"%s","args":{}}}'
    {
      printf "index.html message $invoke\n" 1 close_splashscreen
      printf "index.html message $invoke\n" 2 update
      echo 'index.html wait-reply 2'
      echo 'index.html close'
    } >/tmp/wv2-script.txt
    rm -f /tmp/wv2-log.txt
    (cd /win-app && K7R_WV2_SCRIPT='Z:\tmp\wv2-script.txt' K7R_WV2_LOG='Z:\tmp\wv2-log.txt' \
      wine_env timeout $FLASH_LIMIT $WINE /win-app/k7r-updater.exe >/tmp/out 2>/tmp/err)
    status=$?
    speaker_stop a
    cp /tmp/wv2-log.txt /tmp/log.x 2>/dev/null
    grep -q '^reply index.html {"id":2,"ok":true' /tmp/wv2-log.txt ||
      fail "no successful reply to the update: $(grep '^reply' /tmp/wv2-log.txt | tail -n 2 | tr '\n' /)"
    expect_image a /data/image16384.bin
    expect_no_violation a
  fi
  end
}

windows_no_speaker_cases() {
  begin windows_no_speaker other_hid_only
  win_listed 0
  win_host 'Z:\data\image100.bin'
  expect_status 1
  expect_err_line 'HID error: .+'
  expect_out_text ""
  echo "K7R-PERF windows_no_speaker other_hid_only ($(cat /tmp/err))"
  end

  begin windows_no_speaker nothing_plugged
  unplug_all
  win_host 'Z:\data\image100.bin'
  expect_status 1
  expect_err_line 'HID error: .+'
  expect_out_text ""
  echo "K7R-PERF windows_no_speaker nothing_plugged ($(cat /tmp/err))"
  end
}

# In the order the cases must run.
WINDOWS_GROUPS="windows_list windows_update windows_mute windows_digest windows_claim windows_app windows_unplug windows_no_speaker"

windows_section() {
  run_any=""
  for g in $WINDOWS_GROUPS; do wanted $g && run_any=1; done
  [ -n "$run_any" ] || return 0
  plug speaker "$(udc 0)" full-speed
  plug other "$(udc 1)" full-speed
  # The speaker's node open to the user, as the udev rule makes it for the seat's user.
  chmod 0666 /dev/hidraw*
  # The windowed program needs an X display, which Wine binds its session to when it starts.
  if wanted windows_app; then
    /usr/bin/Xvfb :7 -screen 0 1024x768x24 -nolisten tcp >/tmp/xvfb.log 2>&1 &
    i=0
    while [ ! -e /tmp/.X11-unix/X7 ] && [ $i -lt 300 ]; do usleep 100000; i=$((i + 1)); done
    [ -e /tmp/.X11-unix/X7 ] || echo "K7R-ERROR Xvfb did not start: $(head -c 300 /tmp/xvfb.log)"
    export DISPLAY=:7
  fi
  wine_hold
  why=""
  win_listed 1 || echo "K7R-ERROR $why"
  keep_plugged=1
  for g in $WINDOWS_GROUPS; do
    wanted $g && ${g}_cases
  done
  keep_plugged=""
  unplug_all
  wine_release
}

# K7R_GROUPS (from the kernel command line): a comma-separated list of groups; empty: all.
wanted() {
  [ -z "$K7R_GROUPS" ] && return 0
  case ",$K7R_GROUPS," in *",$1,"*) return 0 ;; *) return 1 ;; esac
}

run_cases() {
  make_gadget speaker 0x0416 0x3f00 "K7R ISP" 0
  make_gadget speaker2 0x0416 0x3f00 "K7R ISP" 0
  make_gadget other 0x1a2b 0x0001 "" 0
  make_gadget speaker_no_out 0x0416 0x3f00 "K7R ISP" 1
  echo "K7R-PERF vm ready_uptime=$(cut -d' ' -f1 /proc/uptime)"
  for g in list no_speaker update app unplug no_out_endpoint two_speakers claim udev uhid; do
    wanted $g && ${g}_cases
  done
  wanted faults_hidg && fault_cases hidg
  wanted faults_uhid && fault_cases uhid
  # The Windows section needs Wine, which only a run with the Windows programs carries.
  [ -f /win/k7r-flash.exe ] && windows_section
}
