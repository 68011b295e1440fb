// k7r-flash end to end on the emulated speaker, one table of cases for every build: exit
// statuses, the exact lines on standard output and error, the image the speaker received. What
// a user's scripts see on Windows must be what the Linux build gives. A case marked `only`
// makes sense on that platform alone (a FIFO, a control character in a file name, a memory
// limit, the real hidapi.dll, ...).
//
// A platform (flash_native.test.mjs, flash_wine.test.mjs) gives:
//   name                      'native' or 'wine'
//   setUp(dir)                places its programs; `dir` is the work directory
//   start(args, options)      startProgram() of k7r-flash in the work directory, with options
//                             env (the speaker's settings and other variables), stdout,
//                             speaker ('emulated', or 'real': the real hidapi, Windows only),
//                             memoryLimitKiB, withoutFileCapabilities and release (k7r-flash
//                             as a release builds it) (native only)
import { before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { createHash, randomBytes } from 'node:crypto'
import { execFileSync } from 'node:child_process'
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, truncateSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { onExit } from '../../scripts/desktop/run_program.mjs'

const FAULT_TABLE = new URL('../usb/faults.txt', import.meta.url)
const USAGE = 'Usage: k7r-flash [--sha256 DIGEST] [--] IMAGE'
const BUSY = 'IO error: the speaker is being updated by another program'

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex')
const sum = (bytes) => bytes.reduce((s, b) => s + b, 0)
// Lines a sanitizer runtime writes on its own.
const ourStderr = (r) => r.stderr.toString().split('\n').filter((line) => !/^==\d+==/.test(line)).join('\n')
const firstLine = (text) => text.split('\n')[0]

// What a run gave, for a failed check's message.
function shown(r) {
  const cut = (b) => JSON.stringify(b.subarray(0, 600).toString('latin1'))
  const ending = r.timedOut ? 'timed out' : r.signal ? `signal ${r.signal}` : `status ${r.status}`
  return `${ending}\n  stdout: ${cut(r.stdout)}\n  stderr: ${cut(r.stderr)}`
}

// The worked example, 100 bytes, holding the bytes a text-mode read or write would spoil: 0x1A
// (the end of a text file), "\r\n" and 0x00. Its output follows from the packet layout:
// SYNC_PACKNO sums to 168; CMD_UPDATE_APROM to 0xA0 + 3 + the length 100 + image bytes 0..47;
// the last data packet to 5 + image bytes 48..99.
function workedExample() {
  const image = Buffer.from(Array.from({ length: 100 }, (_, i) => (i * 37 + 11) % 256))
  Buffer.from('\x1a\r\n\x00', 'latin1').copy(image, 20)
  Buffer.from('\r\n\x1a\x00', 'latin1').copy(image, 70)
  const first = 0xa0 + 3 + 100 + sum(image.subarray(0, 48))
  const last = 5 + sum(image.subarray(48))
  const output = `Checksum: 168 AckChecksum: 168\nWrote 48/100 bytes\nChecksum: ${first} AckChecksum: ${first}\nWrote 100/100 bytes\nChecksum: ${last} AckChecksum: ${last}\n`
  return { image, output }
}

// The files the cases read, in `dir`.
function makeFixtures(dir, platform) {
  const at = (name) => join(dir, name)
  const put = (name, bytes) => {
    writeFileSync(at(name), bytes)
    return bytes
  }
  const image = put('image.bin', randomBytes(1000))
  put('-x', image)
  put('one-packet.bin', randomBytes(48))
  put('long.bin', randomBytes(11248)) // 201 data packets
  put('empty.bin', Buffer.alloc(0))
  put('truncated.bin', image.subarray(0, 999))
  const flipped = Buffer.from(image)
  flipped[500] ^= 1
  put('flipped.bin', flipped)
  mkdirSync(at('folder'))
  // Sparse: one byte over the loader's 32-bit length, and the longest image it takes.
  put('too-large.bin', Buffer.alloc(0))
  truncateSync(at('too-large.bin'), 4294967296)
  put('largest.bin', Buffer.alloc(0))
  truncateSync(at('largest.bin'), 4294967295)
  const worked = workedExample()
  put('worked.bin', worked.image)
  put('прошивка-ü-火-🔊.bin', worked.image)
  put('large.bin', randomBytes(262144))
  put('hundred.bin', randomBytes(100))
  // About 1200 exchanges at 2 ms: still running when a second flasher starts.
  put('busy.bin', randomBytes(65536))
  if (platform === 'native') {
    execFileSync('mkfifo', [at('fifo')])
    put('locked.bin', randomBytes(100))
    chmodSync(at('locked.bin'), 0)
  }
  return { dir, image, worked, digest: sha256(image), read: (name) => readFileSync(at(name)) }
}

// An image of its own with the digest file `content` beside it (null: a link that leads
// nowhere): `name`.bin and `name`.bin.sha256.
function beside(f, name, content) {
  writeFileSync(join(f.dir, `${name}.bin`), f.image)
  const digestFile = join(f.dir, `${name}.bin.sha256`)
  if (content === null) symlinkSync('nowhere', digestFile)
  else writeFileSync(digestFile, content)
  return `${name}.bin`
}

// Refused before the speaker is touched: the status and standard error, and no HID access
// (the speaker's log, which it writes when asked, stays empty).
const refused = (name, status, stderr, args, more = {}) => ({ name, status, stderr, args, noHid: true, ...more })
// The rules of the arguments once they are text: k7r-flash's own, the same code on every
// platform, so natively only. What Windows adds, the command line read as UTF-16, every case
// that names a file goes through there too.
const RULES = { only: 'native' }
// A status of 0 means the image named last was received whole.
const parsed = (name, status, stderrFirst, args, more = {}) => ({ name, status, stderrFirst, args, received: status === 0 ? args.at(-1) : undefined, noHid: status !== 0, ...more })

function flasherCases(f) {
  const otherDigest = sha256(f.read('one-packet.bin'))
  const largeDigest = sha256(f.read('large.bin'))
  const notTheImage = (name, actual, expected) => `k7r-flash: ${name} is not the image to write: the image's SHA-256 digest is ${actual}, not ${expected}`
  // Every one of the digest's 32 bytes counts, the last as much as the first.
  const lastDigitChanged = f.digest.slice(0, -1) + (f.digest.at(-1) === '0' ? '1' : '0')
  const malformed = ['', f.digest.slice(1), `${f.digest}0`, `g${f.digest.slice(1)}`, `${f.digest}  image.bin`]
  return [
    { name: '--help exits 0 and explains', args: ['--help'], status: 0, stdoutHas: 'Exit status' },

    refused('missing image', 2, 'k7r-flash: cannot read missing.bin: No such file or directory', ['missing.bin']),
    refused('empty image', 2, 'k7r-flash: empty.bin is empty, not a firmware image', ['empty.bin']),
    refused('directory', 2, 'k7r-flash: cannot read folder: not a regular file', ['folder']),
    refused('directory by its full path', 2, `k7r-flash: cannot read ${f.dir}: not a regular file`, [f.dir], { only: 'native' }),
    refused('FIFO with no writer (no wait)', 2, 'k7r-flash: cannot read fifo: not a regular file', ['fifo'], { only: 'native' }),
    refused('image one byte too large for the loader', 1, 'IO error: Buffer size is too large, maximum supported size is 4095 MB', ['too-large.bin']),
    // Windows file names hold no control characters.
    refused('name with control characters', 2, 'k7r-flash: cannot read bad\\n\\x1b[31mname: No such file or directory', ['bad\n\x1b[31mname'], { only: 'native' }),
    // The command line is UTF-16 on Windows: a name outside every ANSI code page comes back in UTF-8.
    refused('missing non-ASCII file name', 2, 'k7r-flash: cannot read нет-файла-🔊.bin: No such file or directory', ['нет-файла-🔊.bin']),
    // Root reads any file through its capabilities: without the two that bypass file modes the
    // system refuses the open as it would for any user.
    refused('image without read permission', 2, 'k7r-flash: cannot read locked.bin: Permission denied', ['locked.bin'], { only: 'native', withoutFileCapabilities: true }),
    // No memory for the image: a sanitized build is told to fail allocations over 64 MiB, any
    // other build runs under an address-space limit.
    refused('no memory for the image', 2, 'k7r-flash: cannot read largest.bin: Cannot allocate memory', ['largest.bin'], { only: 'native', memoryLimitKiB: 1048576 }),

    // An image checked against its digest (the system's own SHA-256 on Windows) before the
    // speaker is opened.
    ...['truncated.bin', 'flipped.bin', 'one-packet.bin'].map((name) =>
      refused(`${name} against image.bin's digest`, 2, notTheImage(name, sha256(f.read(name)), f.digest), ['--sha256', f.digest, name]),
    ),
    refused('image against another image\'s digest', 2, notTheImage('worked.bin', sha256(f.worked.image), largeDigest), ['--sha256', largeDigest, 'worked.bin']),
    ...malformed.map((digest) => parsed(`malformed digest "${digest}": exit 2 with the reason first`, 2, 'k7r-flash: --sha256 takes 64 hexadecimal digits and an IMAGE', ['--sha256', digest, 'image.bin'], RULES)),

    // The digest file beside the image: checked when there is one, before the speaker is looked
    // for; --sha256 wins over it. Only its first line, and no more than a few KiB, is read.
    refused('beside.bin.sha256 names another image', 2, notTheImage('other.bin', f.digest, otherDigest), [beside(f, 'other', `${otherDigest}  other.bin`)]),
    refused('beside.bin.sha256 with the right digest but its last hex digit changed', 2, notTheImage('last-digit.bin', f.digest, lastDigitChanged), [beside(f, 'last-digit', `${lastDigitChanged}  last-digit.bin`)]),
    refused('empty beside.bin.sha256', 2, 'k7r-flash: empty-digest.bin is not the image to write: its digest file is empty', [beside(f, 'empty-digest', '')]),
    // Wine shows no file where a POSIX link leads nowhere.
    refused('beside.bin.sha256 a link that leads nowhere', 2, 'k7r-flash: dangling.bin is not the image to write: its digest file cannot be read: No such file or directory', [beside(f, 'dangling', null)], { only: 'native' }),
    refused('beside.bin.sha256 with its digest on the second line', 2, 'k7r-flash: second-line.bin is not the image to write: the SHA-256 digest is not 64 hexadecimal digits', [beside(f, 'second-line', `\n${f.digest}`)]),
    parsed('--sha256 wins over beside.bin.sha256', 0, '', ['--sha256', f.digest, beside(f, 'overruled', `${otherDigest}  overruled.bin`)]),
    {
      // A digest file of 1 GiB (sparse) that begins with the right digest, with no memory for it.
      name: 'a 1 GiB beside.bin.sha256 beginning with its digest: read no further',
      only: 'native',
      args: [(() => {
        const name = beside(f, 'huge-digest', `${f.digest}  huge-digest.bin\n`)
        truncateSync(join(f.dir, `${name}.sha256`), 1024 ** 3)
        return name
      })()],
      memoryLimitKiB: 524288,
      status: 0,
      received: 'huge-digest.bin',
    },

    // k7r-flash as a release builds it: an image goes to the speaker only with its digest.
    refused('release: an image without a digest file or --sha256', 2, 'k7r-flash: image.bin is not the image to write: its digest file is missing', ['image.bin'], { only: 'native', release: true }),
    { name: 'release: an image with its digest file beside it', only: 'native', release: true, args: [beside(f, 'release', `${f.digest}  release.bin`)], status: 0, received: 'release.bin' },

    // The arguments: the status and the first line on stderr. The usage text goes to standard
    // error, with line feeds only.
    parsed('no argument: the usage text, line feeds only', 2, USAGE, [], { stderrHasNo: '\r' }),
    parsed('unknown option', 2, 'k7r-flash: unknown option -x', ['-x']),
    parsed('-- ends the options: --list is a file name', 2, 'k7r-flash: cannot read --list: No such file or directory', ['--', '--list']),
    parsed('-- alone', 2, USAGE, ['--'], RULES),
    parsed('two images', 2, USAGE, ['image.bin', 'image.bin'], RULES),
    parsed('-- ends the options: a file named -x', 0, '', ['--', '-x'], RULES),
    parsed('--sha256 with the image\'s digest', 0, '', ['--sha256', f.digest.toUpperCase(), 'image.bin'], RULES),
    parsed('--sha256 then --', 0, '', ['--sha256', f.digest, '--', '-x'], RULES),
    parsed('--sha256 with --list', 2, 'k7r-flash: --sha256 goes with an IMAGE, not with --list', ['--sha256', f.digest, '--list'], RULES),
    parsed('--sha256 twice', 2, 'k7r-flash: --sha256 is given twice', ['--sha256', f.digest, '--sha256', f.digest, 'image.bin'], RULES),
    parsed('--sha256 after the image', 2, 'k7r-flash: --sha256 DIGEST goes before IMAGE', ['image.bin', '--sha256', f.digest], RULES),
    parsed('--sha256 after --', 2, 'k7r-flash: --sha256 DIGEST goes before IMAGE', ['--', '--sha256', f.digest, 'image.bin'], RULES),

    // Updates.
    {
      name: 'update: only progress and checksum lines, up to the last byte',
      args: ['image.bin'],
      status: 0,
      received: 'image.bin',
      check: (r) => {
        const lines = r.stdout.toString().split('\n').slice(0, -1)
        assert.deepEqual(lines.filter((l) => !/^(Wrote \d+\/1000 bytes|Checksum: \d+ AckChecksum: \d+)$/.test(l)), [], shown(r))
        assert.equal(lines.filter((l) => l.startsWith('Wrote')).at(-1), 'Wrote 1000/1000 bytes', shown(r))
      },
    },
    { name: 'worked example: the exact output bytes, 0x1A, CR LF and 0x00 intact, nothing on stderr', args: ['worked.bin'], status: 0, stdout: f.worked.output, stderr: '', received: 'worked.bin' },
    {
      name: '256 KiB image: received byte for byte, every line ends in a bare line feed',
      args: ['large.bin'],
      status: 0,
      received: 'large.bin',
      // 1 + (262144 - 48) / 56 = 4682 data packets, each a progress and a checksum line, and
      // the SYNC_PACKNO checksum line first.
      check: (r) => {
        const out = r.stdout.toString()
        assert.ok(!out.includes('\r') && out.split('\n').length - 1 === 1 + 2 * 4682, shown(r))
        assert.equal(out.split('\n').filter((l) => l.startsWith('Wrote')).at(-1), 'Wrote 262144/262144 bytes')
      },
    },
    { name: '256 KiB image with its digest', args: ['--sha256', largeDigest, 'large.bin'], status: 0, received: 'large.bin' },
    { name: 'non-ASCII file name', args: ['прошивка-ü-火-🔊.bin'], status: 0, received: 'прошивка-ü-火-🔊.bin' },
    { name: 'silent speaker', args: ['image.bin'], env: { K7R_EMU_FAULT: 'timeout@0' }, status: 1, stderrLineIs: 'K7R Protocol error: [SYNC_PACKNO] Failed to read ACK buffer, expected 8 bytes, got 0' },
    { name: 'no speaker: a HID error', args: ['worked.bin'], env: { K7R_EMU_DEVICES: 'keyboard' }, status: 1, stderrHas: /^HID error: /m },

    // The listing.
    { name: '--list prints identifiers and names', args: ['--list'], env: { K7R_EMU_DEVICES: 'keyboard;speaker=@null' }, status: 0, stdout: '1a2b:0001  USB Keyboard\n0416:3f00  Unknown\n' },
    {
      // A product string holding an escape sequence, a line feed and a C1 control (CSI) cannot
      // recolour the terminal or forge a line.
      name: '--list escapes control characters',
      args: ['--list'],
      env: { K7R_EMU_DEVICES: 'speaker=K7R\\u{1b}[31mRED\\u{a}0416:3f00  Forged\\u{9b}2J;keyboard' },
      status: 0,
      stdout: '0416:3f00  K7R\\x1b[31mRED\\n0416:3f00  Forged\\xc2\\x9b2J\n1a2b:0001  USB Keyboard\n',
    },
    {
      // A character outside the BMP (a surrogate pair in Windows' UTF-16) prints as its UTF-8; a
      // lone surrogate, or a pair in the wrong order, is not text, and the device is "Unknown".
      name: '--list: product strings outside the BMP and broken ones',
      args: ['--list'],
      env: { K7R_EMU_DEVICES: 'speaker=K7R \\u{1F50A} ISP;keyboard=\\u{D800}x;mouse=\\u{DE00}\\u{D83D}' },
      status: 0,
      stdout: '0416:3f00  K7R 🔊 ISP\n1a2b:0001  Unknown\n1a2b:0002  Unknown\n',
    },
    { name: '--list failure', args: ['--list'], env: { K7R_EMU_FAULT: 'enumerate' }, status: 1 },
  ]
}

// The fault table that every transport runs (tests/usb/faults.txt), each row one update of a
// 100-byte image: exit status and the exact standard error, the speaker closed once, the
// protocol kept. The VM runs the same rows through the kernel's hidraw (its fourth column).
function faultCases() {
  return readFileSync(FAULT_TABLE, 'utf8').split('\n').filter((row) => row && !row.startsWith('#')).map((row) => {
    const [fault, status, pattern] = row.split('|')
    return {
      name: `fault ${fault}`,
      args: ['hundred.bin'],
      env: { K7R_EMU_FAULT: fault === 'none' ? '' : fault },
      status: Number(status),
      report: true,
      ...(pattern ? { stderrLine: new RegExp(`^(?:${pattern})$`) } : { stderr: '' }),
    }
  })
}

// One case, its files named after `id`. The speaker writes into the work directory, named
// relative to it as a user would.
async function runCase(platform, f, c, id) {
  const env = { ...c.env }
  if (c.noHid) env.K7R_EMU_LOG = '1'
  if (c.received) env.K7R_EMU_IMAGE_OUT = `received-${id}.bin`
  if (c.report) env.K7R_EMU_REPORT = `report-${id}.txt`
  const { speaker, memoryLimitKiB, withoutFileCapabilities, release } = c
  const r = await platform.start(c.args, { env, speaker, memoryLimitKiB, withoutFileCapabilities, release }).finished
  const received = join(f.dir, `received-${id}.bin`)
  const report = join(f.dir, `report-${id}.txt`)
  const stderr = ourStderr(r)
  if (c.status !== undefined) assert.equal(r.status, c.status, `exit status: ${shown(r)}`)
  if (c.stderr !== undefined) assert.equal(stderr, c.stderr ? `${c.stderr}\n` : '', shown(r))
  if (c.stderrFirst !== undefined) assert.equal(firstLine(stderr), c.stderrFirst, shown(r))
  if (c.stderrLine) assert.match(stderr, new RegExp(`^(?:${c.stderrLine.source.replace(/^\^|\$$/g, '')})\n$`), shown(r))
  if (c.stderrLineIs) assert.ok(stderr.split('\n').includes(c.stderrLineIs), shown(r))
  if (c.stderrHas) assert.match(stderr, c.stderrHas, shown(r))
  if (c.stderrHasNo) assert.ok(!stderr.includes(c.stderrHasNo), shown(r))
  if (c.noHid) assert.ok(!stderr.includes('k7r-emulated-speaker'), `HID accessed: ${shown(r)}`)
  if (c.stdout !== undefined) assert.equal(r.stdout.toString('latin1'), Buffer.from(c.stdout).toString('latin1'), shown(r))
  if (c.stdoutHas) assert.ok(r.stdout.toString().includes(c.stdoutHas), shown(r))
  if (c.received) assert.ok(existsSync(received) && readFileSync(received).equals(f.read(c.received)), `image not received whole: ${shown(r)}`)
  if (c.report) {
    const lines = existsSync(report) ? readFileSync(report, 'utf8').split('\n') : []
    assert.ok(lines.includes('violated=0') && lines.includes('closes=1'), `the speaker's report: ${lines.join(' ')}`)
  }
  c.check?.(r)
}

// Lines of the program's standard output as they arrive, each with the time it came.
function timedLines(child) {
  return new Promise((resolve) => {
    const lines = []
    let rest = ''
    child.stdout.on('data', (d) => {
      const parts = (rest + d).split('\n')
      rest = parts.pop()
      for (const line of parts) lines.push({ at: performance.now(), line })
    })
    child.stdout.on('close', () => resolve(lines))
  })
}

// Standard output closed after its first line (`k7r-flash IMAGE | head -1`).
function closedAfterFirstLine(child) {
  return new Promise((resolve) => {
    let text = ''
    child.stdout.on('data', (d) => {
      text += d
      if (text.includes('\n')) {
        child.stdout.destroy()
        resolve(firstLine(text))
      }
    })
    child.stdout.on('close', () => resolve(firstLine(text)))
  })
}

// Cases that watch the program while it runs. Where the speaker takes 2 ms to answer, reads
// wait their whole time-out (5 s), so that a busy machine cannot fail them.
function streamCases(platform, f) {
  const piped = async (env, image) => {
    const received = `received-piped-${env.K7R_EMU_FAULT ?? 'none'}.bin`
    const { child, finished } = platform.start([image], { env: { K7R_EMU_DELAY_MS: '2', K7R_EMU_TIMEOUT_SCALE: '1', K7R_EMU_IMAGE_OUT: received, ...env }, stdout: 'stream' })
    const line = await closedAfterFirstLine(child)
    return { r: await finished, line, received: join(f.dir, received) }
  }
  return [
    {
      // The update goes on to its end and the status is the update's.
      name: 'update | head -1: exit 0, the whole image received',
      test: async () => {
        const { r, line, received } = await piped({}, 'long.bin')
        assert.equal(r.status, 0, shown(r))
        assert.match(line, /^(Wrote|Checksum)/)
        assert.ok(readFileSync(received).equals(f.read('long.bin')), 'image not received whole')
      },
    },
    {
      name: 'update failing at packet 150 | head -1: exit 1, the reason on stderr',
      test: async () => {
        const { r, line } = await piped({ K7R_EMU_FAULT: 'checksum@150' }, 'long.bin')
        assert.equal(r.status, 1, shown(r))
        assert.match(line, /^(Wrote|Checksum)/)
        assert.match(ourStderr(r), /^K7R Checksum error: \[CMD_UPDATE_APROM\] Checksum mismatch/m, shown(r))
      },
    },
    {
      // The one packet's progress line is written before its answer, which never comes (the
      // read waits the whole 5 s).
      name: 'a progress line reaches a pipe while the speaker stalls',
      test: async () => {
        const { child, finished } = platform.start(['one-packet.bin'], { env: { K7R_EMU_TIMEOUT_SCALE: '1', K7R_EMU_FAULT: 'timeout@1' }, stdout: 'stream' })
        const lines = await timedLines(child)
        const r = await finished
        const wrote = lines.find((l) => l.line === 'Wrote 48/48 bytes')
        assert.ok(wrote, `no progress line: ${JSON.stringify(lines)} ${shown(r)}`)
        const lagMs = wrote.at - lines[0].at
        assert.ok(lagMs < 1000, `the progress line came ${lagMs} ms after the first`)
      },
    },
    {
      // One speaker, two flashers started from different environments (another TEMP and
      // profile, as another user's or a service's would be): while the first writes, the
      // second is refused before it opens the speaker. The speaker's path names the stand-in
      // node, the same in both processes.
      name: 'a second flasher from another environment: refused as busy, nothing opened; the first writes the whole image',
      test: async () => {
        mkdirSync(join(f.dir, 'nodes'))
        const first = platform.start(['busy.bin'], { env: { K7R_EMU_NODES: 'nodes', K7R_EMU_DELAY_MS: '2', K7R_EMU_TIMEOUT_SCALE: '1', K7R_EMU_IMAGE_OUT: 'first.bin' }, stdout: 'stream' })
        let out = ''
        const writing = new Promise((resolve) => {
          first.child.stdout.on('data', (d) => {
            out += d
            if (/^Wrote/m.test(out)) resolve()
          })
        })
        await Promise.race([writing, first.finished])
        const second = await platform.start(['busy.bin'], {
          env: { K7R_EMU_NODES: 'nodes', TEMP: 'C:\\other-temp', TMP: 'C:\\other-temp', USERPROFILE: 'C:\\users\\other', K7R_EMU_REPORT: 'second.report' },
        }).finished
        const r = await first.finished
        assert.equal(second.status, 1, shown(second))
        assert.equal(ourStderr(second), `${BUSY}\n`, shown(second))
        assert.ok(!existsSync(join(f.dir, 'second.report')), 'the second flasher opened the speaker')
        assert.equal(r.status, 0, shown(r))
        assert.ok(readFileSync(join(f.dir, 'first.bin')).equals(f.read('busy.bin')), 'the first image not received whole')
      },
    },
  ]
}

// The real hidapi.dll, built from Debian's source: Wine has no HID device. hidapi 0.13 looks up
// its system functions in hid_init, among them cfgmgr32's CM_Get_Device_Interface_PropertyW
// (Windows 8 and later), which Wine 8.0 does not have: there hid_init fails, and so do the
// listing and the update, each with the HID error and exit 1.
function realHidapiCases() {
  const wineCfgmgr32 = '/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/cfgmgr32.dll' // Debian's wine64
  const real = { only: 'wine', speaker: 'real' }
  const hasProperty = () => execFileSync('x86_64-w64-mingw32-objdump', ['-p', wineCfgmgr32]).toString().split(/\W+/).includes('CM_Get_Device_Interface_PropertyW')
  return [
    {
      ...real,
      name: 'real hidapi.dll: --list as hid_init allows (empty, exit 0; on Wine 8 the HID error, exit 1)',
      args: ['--list'],
      check: (r) => {
        assert.equal(r.stdout.length, 0, shown(r))
        if (hasProperty()) assert.ok(r.status === 0 && r.stderr.length === 0, shown(r))
        else assert.ok(r.status === 1 && r.stderr.toString() === 'HID error: resolve DLL functions: (0x0000007F) Procedure not found.\n', shown(r))
      },
    },
    { ...real, name: 'real hidapi.dll: an update fails with the HID error, exit 1', args: ['worked.bin'], status: 1, stdout: '', stderrLine: /^HID error: .*$/ },
  ]
}

// Registers every case for `platform` (run `concurrency` at a time: each has files of its own).
export function flasherTests(platform, { concurrency = 3 } = {}) {
  const dir = mkdtempSync(join(tmpdir(), `k7r-flash-${platform.name}-`))
  // Once the programs have ended, however the tests end.
  onExit(() => rmSync(dir, { recursive: true, force: true }))
  const f = makeFixtures(dir, platform.name)
  before(() => platform.setUp(dir))
  const mine = (c) => !c.only || c.only === platform.name
  describe(`k7r-flash (${platform.name})`, { concurrency }, () => {
    // The longest first (the stalled speaker waits 5 s), so that the others run beside them.
    for (const c of streamCases(platform, f).filter(mine)) test(c.name, c.test)
    const cases = [...flasherCases(f), ...faultCases(), ...realHidapiCases()].filter(mine)
    cases.forEach((c, index) => test(c.name, () => runCase(platform, f, c, index)))
  })
}
