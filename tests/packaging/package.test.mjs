// The Debian package end to end, on the builds tests/packaging/build_packages.sh left in
// WORK_DIR: the two builds of the same tree are identical; the release carries the image's
// digest, and the digest accepts it; the file list, description, desktop entry, AppStream
// metainfo and lintian's verdict; then the package installed with apt-get, the installed
// programs run from the PATH (k7r-flash on the emulated speaker, k7r-updater under Xvfb up to
// the splash hand-over), purged, and nothing it installed left.
//
//   node tests/packaging/package.test.mjs EMULATED_SPEAKER_LIB WORK_DIR
//
// Installing needs root. It is skipped for a non-root user, and outside CI when k7r-updater is
// installed already (the test would replace and purge the user's copy).
import { describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { existsSync, lstatSync, mkdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs'
import { basename, join } from 'node:path'
import { ended, startXvfb, waitFor } from '../../scripts/desktop/desktop.mjs'
import { speakerEnvironment } from '../../scripts/desktop/emulated_speaker.mjs'
import { programFact } from '../../scripts/desktop/program_facts.mjs'
import { runProgram, startProgram } from '../../scripts/desktop/run_program.mjs'
import { ROOT, output } from '../../scripts/desktop/packages.mjs'

const [emulatorArg, workArg] = process.argv.slice(2)
if (!emulatorArg || !workArg) {
  console.error('usage: package.test.mjs EMULATED_SPEAKER_LIB WORK_DIR')
  process.exit(2)
}
const emulator = realpathSync(emulatorArg)
const work = realpathSync(workArg)
if (!existsSync(join(work, 'builds.done'))) {
  console.error(`no builds in ${work}: run tests/packaging/build_packages.sh first`)
  process.exit(2)
}
const at = (...path) => join(work, ...path)
const started = Date.now()
const seconds = (since) => Math.round((Date.now() - since) / 1000)
const figures = []

// A build's .deb (the path package.sh printed), its standard error shown when it made none.
function built(name) {
  const deb = readFileSync(at(`${name}.deb`), 'utf8').trim()
  assert.ok(deb && existsSync(deb), `${name}: no package\n${readFileSync(at(`${name}.err`), 'utf8')}`)
  figures.push(`${name} build ${readFileSync(at(`${name}.seconds`), 'utf8').trim()}`)
  return deb
}
const multiarch = output('dpkg-architecture', ['-qDEB_HOST_MULTIARCH']).trim()
const programDir = `/usr/lib/${multiarch}/k7r-updater`
const firmwareDir = `${programDir}/resources/firmware`

let deb
test('scripts/package.sh builds the package and prints its path', () => {
  deb = built('one')
})

test('a second build gives the same package, byte for byte', async () => {
  const deb2 = built('two')
  if (readFileSync(deb).equals(readFileSync(deb2))) return
  // What differs: the file lists, then the files' digests.
  const r = await runProgram('bash', ['-c', 'diff <(dpkg-deb -c "$0") <(dpkg-deb -c "$1"); diff <(dpkg-deb -I "$0" md5sums) <(dpkg-deb -I "$1" md5sums)', deb, deb2])
  assert.fail(`${basename(deb)} differs from the second build's\n${r.stdout}`)
})

// ---- A release with the maker's image ----
const maker = () => readFileSync(at('maker.bin'))
const releaseRoot = at('release/root')
const releaseFirmware = join(releaseRoot, programDir, programFact('K7R_FIRMWARE_RESOURCE'))
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex')
// The release's k7r-flash on the emulated speaker, which writes what it receives to `received`.
const releaseFlash = (args, received) =>
  runProgram(join(releaseRoot, 'usr/bin/k7r-flash'), args, {
    env: speakerEnvironment({ ...process.env, LD_PRELOAD: emulator }, { K7R_EMU_IMAGE_OUT: received, K7R_EMU_TIMEOUT_SCALE: '0.002' }),
  })

test("a release carries the maker's image and its SHA-256 digest", () => {
  const release = built('release')
  const hits = readFileSync(at('release.ccache'), 'utf8').split('\n').map((line) => line.trim().split(/\s+/))
  const count = (match) => hits.filter(([name]) => match(name)).reduce((sum, [, n]) => sum + Number(n), 0)
  const [hit, miss] = [count((name) => name.endsWith('_cache_hit')), count((name) => name === 'cache_miss')]
  figures.push(`(release: compiler cache hits ${hit} of ${hit + miss})`)
  mkdirSync(releaseRoot, { recursive: true })
  output('dpkg-deb', ['-x', release, releaseRoot])
  assert.ok(readFileSync(releaseFirmware).equals(maker()), 'the packaged image is not the maker\'s')
  assert.equal(readFileSync(`${releaseFirmware}.sha256`, 'utf8').trim(), `${sha256(maker())}  ${basename(releaseFirmware)}`)
})

test("the release's digest accepts its image (its k7r-flash on the emulated speaker)", async () => {
  const digest = readFileSync(`${releaseFirmware}.sha256`, 'utf8').slice(0, 64)
  const r = await releaseFlash(['--sha256', digest, releaseFirmware], at('received.bin'))
  assert.equal(r.status, 0, r.stderr.toString())
  assert.ok(readFileSync(at('received.bin')).equals(maker()), 'the speaker received another image')
})

// A release writes no image without its digest: the installed image with one byte changed and
// its digest file removed is refused (status 2) and the speaker receives nothing.
test("the release's k7r-flash refuses an image whose digest file is missing", async () => {
  const damaged = at('damaged', basename(releaseFirmware))
  mkdirSync(at('damaged'), { recursive: true })
  const bytes = readFileSync(releaseFirmware)
  bytes[100] = 0x5a
  writeFileSync(damaged, bytes)
  rmSync(at('received-damaged.bin'), { force: true })
  const r = await releaseFlash([damaged], at('received-damaged.bin'))
  assert.equal(r.status, 2, r.stderr.toString())
  assert.match(r.stderr.toString(), /its digest file is missing/)
  assert.ok(!existsSync(at('received-damaged.bin')), 'the speaker received an image')
})

// ---- What the package holds ----
// Every entry of `dpkg-deb -c`: files as "path" or "path -> target", directories apart.
const files = []
const dirs = []
test('the package holds exactly the expected files', () => {
  for (const line of output('dpkg-deb', ['-c', deb]).split('\n').filter(Boolean)) {
    const [, type, path] = line.match(/^(\S)\S*\s+\S+\s+\d+\s+\S+\s+\S+\s+\.(\/.*)$/) ?? assert.fail(`not an entry: ${line}`)
    if (type === 'd') {
      if (path !== '/') dirs.push(path.replace(/\/$/, ''))
    } else files.push(path)
  }
  // Exactly these: no emulated speaker, no test file, no demo firmware image.
  assert.deepEqual(files.sort(), [
    '/usr/bin/k7r-flash',
    `/usr/bin/k7r-updater -> ../lib/${multiarch}/k7r-updater/k7r-updater`,
    `${programDir}/k7r-updater`,
    '/usr/lib/udev/rules.d/60-k7r-updater.rules',
    '/usr/share/applications/com.velmaudio.k7r-updater.desktop',
    '/usr/share/doc/k7r-updater/README.Debian',
    '/usr/share/doc/k7r-updater/changelog.gz',
    '/usr/share/doc/k7r-updater/copyright',
    '/usr/share/icons/hicolor/128x128/apps/k7r-updater.png',
    '/usr/share/icons/hicolor/256x256/apps/k7r-updater.png',
    '/usr/share/icons/hicolor/48x48/apps/k7r-updater.png',
    '/usr/share/icons/hicolor/scalable/apps/k7r-updater.svg',
    '/usr/share/lintian/overrides/k7r-updater',
    '/usr/share/man/man1/k7r-flash.1.gz',
    '/usr/share/man/man1/k7r-updater.1.gz',
    '/usr/share/metainfo/com.velmaudio.k7r-updater.metainfo.xml',
  ].sort())
})

test('the firmware directory is there, empty', () => {
  assert.ok(dirs.includes(firmwareDir), `no ${firmwareDir}`)
  assert.deepEqual([...files, ...dirs].filter((path) => path.startsWith(`${firmwareDir}/`)), [])
})

test('the description says where the firmware image goes', () => {
  assert.ok(output('dpkg-deb', ['-f', deb, 'Description']).split('\n').includes(` ${firmwareDir}/.`))
})

const unpacked = at('root')
const metainfo = join(unpacked, 'usr/share/metainfo/com.velmaudio.k7r-updater.metainfo.xml')
test('desktop entry valid (desktop-file-validate)', () => {
  output('dpkg-deb', ['-x', deb, unpacked])
  output('desktop-file-validate', [join(unpacked, 'usr/share/applications/com.velmaudio.k7r-updater.desktop')])
})
// The component id is the program's identifier (its windows' WM_CLASS, matched by desktops
// against the desktop entry's name); its hyphen is only discouraged, so that hint is pedantic.
test('AppStream metainfo valid (appstreamcli validate --strict)', () => {
  output('appstreamcli', ['validate', '--no-net', '--strict', '--override=cid-contains-hyphen=pedantic', metainfo])
})
test("the metainfo offers the program for the speaker's USB id", () => {
  assert.ok(readFileSync(metainfo, 'utf8').includes('<modalias>usb:v0416p3F00*</modalias>'))
})
// Each screenshot the metainfo names is one of the committed screens, at the main window's size.
test('the metainfo\'s screenshots are committed screens of the main window\'s size', () => {
  const committed = readFileSync(join(ROOT, 'packaging/linux/com.velmaudio.k7r-updater.metainfo.xml.in'), 'utf8')
  const urls = [...committed.matchAll(/<image[^>]*>(https:\/\/[^<]*)<\/image>/g)].map((m) => m[1])
  assert.ok(urls.length > 0, 'the metainfo names no screenshot')
  for (const url of urls) {
    const png = readFileSync(join(ROOT, 'packaging/linux/screenshots', basename(url)))
    assert.equal(`${png.readUInt32BE(16)}x${png.readUInt32BE(20)}`, programFact('K7R_MAIN_WINDOW_SIZE'), url)
  }
})

test('lintian: no error, no warning left without an override', async () => {
  const start = Date.now()
  const r = await runProgram('lintian', ['--fail-on', 'error,warning', '--display-info', '--show-overrides', deb], { timeoutMs: 600000 })
  figures.push(`lintian ${seconds(start)}`)
  const said = (r.stdout.toString() + r.stderr.toString()).split('\n').filter((line) => line && !line.includes('running with root privileges'))
  console.log(said.map((line) => `  lintian: ${line}`).join('\n'))
  assert.equal(r.status, 0)
})

// ---- Installed on this machine ----
const installedAlready = () => {
  try {
    return output('dpkg-query', ['-W', '-f=${db:Status-Status}', 'k7r-updater']) === 'installed'
  } catch {
    return false
  }
}
const skipInstall =
  process.getuid() !== 0 ? 'not root' : installedAlready() && !process.env.CI ? 'k7r-updater is installed on this machine' : false
const apt = (args) => output('apt-get', args, { env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' }, timeout: 600000 })

describe('installed on this machine', { skip: skipInstall }, () => {
  // What the package would create: every path that is not there yet must be gone after purge.
  let created
  test(`apt-get install the package`, () => {
    created = [...files, ...dirs].map((path) => path.replace(/ -> .*/, '')).filter((path) => !exists(path))
    const start = Date.now()
    apt(['install', '-y', '--no-install-recommends', deb])
    figures.push(`install ${seconds(start)}`)
  })

  test('k7r-updater and k7r-flash on the PATH', () => {
    assert.equal(output('sh', ['-c', 'command -v k7r-updater; command -v k7r-flash']), '/usr/bin/k7r-updater\n/usr/bin/k7r-flash\n')
  })
  test('k7r-flash --help', () => {
    assert.match(output('k7r-flash', ['--help']), /^Exit status: 0/m)
  })
  test('man k7r-flash finds the manual page', () => {
    assert.equal(output('man', ['-w', 'k7r-flash']).trim(), '/usr/share/man/man1/k7r-flash.1.gz')
  })
  test('k7r-flash --list on the emulated speaker', () => {
    assert.equal(output('k7r-flash', ['--list'], { env: speakerEnvironment({ ...process.env, LD_PRELOAD: emulator }) }).trim(), '0416:3f00  K7R ISP')
  })

  // The installed program under its own X server, until the splash window hands over.
  test('the installed k7r-updater starts and hands over from the splash window', async () => {
    const start = Date.now()
    const { display, xvfb } = await startXvfb(work)
    mkdirSync(at('home'), { recursive: true })
    const env = {
      PATH: process.env.PATH,
      HOME: at('home'),
      DISPLAY: display,
      XDG_RUNTIME_DIR: at('home'),
      DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent',
      GSETTINGS_BACKEND: 'memory',
      WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    }
    const { child, finished } = startProgram('k7r-updater', [], { env, stdout: 'stream', timeoutMs: 90000 })
    let said = ''
    child.stdout.on('data', (d) => (said += d))
    child.stderr.on('data', (d) => (said += d))
    try {
      await waitFor('the hand-over from the splash window', () => /^Closing splashscreen and showing main window$/m.test(said) || child.exitCode !== null, 60000)
      assert.match(said, /^Closing splashscreen and showing main window$/m)
    } finally {
      // The X server ends on every path, also when the program could not be started.
      child.kill('SIGTERM')
      await finished.catch((e) => (said += `\n${e.message}`))
      await ended(xvfb)
      console.log(said)
    }
    figures.push(`start to hand-over ${seconds(start)}`)
  })

  test('apt-get purge k7r-updater', () => {
    apt(['purge', '-y', 'k7r-updater'])
  })
  test('nothing the package installed is left', () => {
    assert.deepEqual(created.filter(exists), [])
  })
})

function exists(path) {
  try {
    lstatSync(path)
    return true
  } catch {
    return false
  }
}

test('times', () => {
  console.log(`times (s): ${figures.join(', ')}, whole test ${seconds(started)}`)
})
