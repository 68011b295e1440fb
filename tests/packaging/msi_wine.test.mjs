// The installer under Wine: one scenario per run, in a Wine prefix of its own made from the
// build's prefix, as a user's machine would see it: msiexec installs quietly, upgrades,
// refuses and uninstalls.
//
// Environment:
//   K7R_MSI_SCENARIO  install    runtime missing refused; quiet install: files, shortcut, the
//                                entry under installed programs; the installed program without a
//                                runtime; the installed k7r-flash.exe writes the installed image
//                                into the emulated speaker; the same MSI run again; uninstall
//                                leaves nothing of ours
//                     program    the installed program on the stand-in web view loader (Xvfb)
//                                reaches the main window and writes nothing into its folder; with
//                                K7R_MSI_PROGRAMS=release (an MSI of release-built programs), the
//                                installed k7r-flash.exe refuses the installed image once its
//                                digest file is gone
//                     upgrade    1.0.0 then 1.0.1 (one entry), 1.0.0 again refused, uninstall
//                     occupied   an install folder that already holds files: ours replace the
//                                stale ones, the user's are kept (and stay after uninstalling)
//   K7R_MSI_WORK      the scenario's folder (emptied first): its prefix, gone once every check
//                     has passed, and msiexec's logs, kept
//   K7R_WINE_PREFIX   the build's prefix, the template of the scenario's
//   K7R_MSI_DIR       k7r-updater-1.0.0-x64.msi, k7r-updater-1.0.1-x64.msi (release builds, with
//                     test-image.bin) and the folder they were made from, stage/
//   K7R_EMULATED_SPEAKER, K7R_WEBVIEW2_STANDIN   the emulated speaker's hidapi.dll, the stand-in
//                     WebView2Loader.dll
import { after, before, describe } from 'node:test'
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { execFileSync } from 'node:child_process'
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { basename, dirname, join } from 'node:path'
import { Checks, shownRun, stripCr, Wine } from '../../scripts/desktop/wine.mjs'
import { programFact } from '../../scripts/desktop/program_facts.mjs'

const env = process.env
const scenario = env.K7R_MSI_SCENARIO
const work = env.K7R_MSI_WORK
const msiDir = env.K7R_MSI_DIR
const release = env.K7R_MSI_PROGRAMS === 'release'
const v100 = join(msiDir, 'k7r-updater-1.0.0-x64.msi')
const v101 = join(msiDir, 'k7r-updater-1.0.1-x64.msi')
const testImage = readFileSync(join(msiDir, 'test-image.bin'))

rmSync(work, { recursive: true, force: true })
mkdirSync(work, { recursive: true })
const wine = Wine.ownCopy(env.K7R_WINE_PREFIX, join(work, 'prefix'))
const prefix = wine.prefix
const installDir = join(prefix, 'drive_c/Program Files/K7R Updater')
const WINDOWS_DIR = 'C:\\Program Files\\K7R Updater'
const windowsPath = (relative) => `${WINDOWS_DIR}\\${relative.replaceAll('/', '\\')}`
const imagePath = programFact('K7R_FIRMWARE_RESOURCE')

// Every file of ours, as staged (the image comes from the MSI: the stage has none).
const staged = readdirSync(join(msiDir, 'stage'), { recursive: true, withFileTypes: true })
  .filter((e) => e.isFile() && e.name !== 'k7r-updater.ico')
  .map((e) => join(e.parentPath ?? e.path, e.name).slice(join(msiDir, 'stage').length + 1))
  .sort()
const ourFiles = [...staged, imagePath, `${imagePath}.sha256`]

// The prefix goes once every check has passed; a failed one is kept to look into.
const checks = new Checks()
const check = checks.check
after(async () => {
  await wine.end()
  checks.keepOrRemove(prefix)
})
// Wine's server binds to the display of the first program it runs: the display comes first.
before(async () => {
  if (scenario === 'program') await wine.startDisplay(work)
  await wine.keepServer()
})

const shown = (r) => shownRun(r, { limit: 600 })
const lines = (file) => (existsSync(file) ? stripCr(readFileSync(file, 'utf8')).split('\n') : [])

// msiexec ACTION MSI: a quiet run; its full log in msiexec-N.log (one file per run, kept for a
// look after a failure). It says nothing else, and the installer service it starts would hold
// its output open.
let runs = 0
async function msiexec(action, msi) {
  runs += 1
  return wine.run('msiexec', [action, msi, '/qn', '/l*v', `msiexec-${runs}.log`], { cwd: work, timeoutMs: 120000, output: 'ignore' })
}
// msiexec's status 1603 (a fatal error) as a process's status.
const REFUSED = 1603 % 256

// Wine's msiexec writes a refusing launch condition's message neither to the log nor, without a
// user interface, anywhere else: the MSI's table says what Windows shows.
function refuses(msi, text) {
  assert.ok(execFileSync('msiinfo', ['export', msi, 'LaunchCondition']).toString().includes(text), `no launch condition says: ${text}`)
}

// The keys below `key` (reg query /s) whose DisplayName or ProductName starts with K7R Updater:
// { key, name, publisher, version, icon }.
async function registryEntries(key) {
  const r = await wine.run('reg', ['query', key, '/s'], { timeoutMs: 60000 })
  const entries = []
  let entry = null
  const flush = () => entry?.name.startsWith('K7R Updater') && entries.push(entry)
  for (const line of stripCr(r.stdout.toString()).split('\n')) {
    if (line.startsWith('HKEY_')) {
      flush()
      entry = { key: line, name: '', publisher: '', version: '', icon: '' }
      continue
    }
    const value = line.match(/^ +(\S+) +REG_[A-Z_]+ +(.*)$/)
    if (!entry || !value) continue
    const field = { DisplayName: 'name', ProductName: 'name', Publisher: 'publisher', DisplayVersion: 'version', ProductIcon: 'icon' }[value[1]]
    if (field) entry[field] = value[2]
  }
  flush()
  return entries
}
// The entries under installed programs (64-bit view), as "name|publisher|version".
const UNINSTALL_KEY = 'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall'
const entries = async () => (await registryEntries(UNINSTALL_KEY)).map((e) => `${e.name}|${e.publisher}|${e.version}`)
// The product's icons as Windows Installer registered them for the list of programs, as paths
// in the prefix.
const productIcons = async () =>
  (await registryEntries('HKLM\\Software\\Classes\\Installer\\Products')).map((e) => join(prefix, e.icon.replace(/^C:/, 'drive_c').replaceAll('\\', '/')))

// Start-menu shortcuts named K7R Updater: per machine on Windows; Wine puts them in the user's.
function shortcuts() {
  const users = join(prefix, 'drive_c/users')
  const menus = [join(prefix, 'drive_c/ProgramData/Microsoft/Windows/Start Menu')]
  if (existsSync(users)) for (const user of readdirSync(users)) menus.push(join(users, user, 'AppData/Roaming/Microsoft/Windows/Start Menu'))
  return menus
    .filter((menu) => existsSync(menu))
    .flatMap((menu) => readdirSync(menu, { recursive: true }).filter((f) => /^k7r updater.*\.lnk$/i.test(basename(f))).map((f) => join(menu, f)))
}

// Every file of ours in the install folder, as staged; the image and its digest.
function allInstalled() {
  for (const f of staged) {
    const installed = join(installDir, f)
    assert.ok(existsSync(installed) && readFileSync(installed).equals(readFileSync(join(msiDir, 'stage', f))), `differs or missing: ${f}`)
  }
  assert.ok(readFileSync(join(installDir, imagePath)).equals(testImage), 'the image')
  const digest = readFileSync(join(installDir, `${imagePath}.sha256`), 'utf8').replace(/\n*$/, '')
  assert.equal(digest, `${createHash('sha256').update(testImage).digest('hex')}  ${basename(imagePath)}`, "the image's digest")
}
function noneInstalled() {
  for (const f of ourFiles) assert.ok(!existsSync(join(installDir, f)), `left behind: ${f}`)
}
const listing = (dir) => readdirSync(dir, { recursive: true }).sort()

// msiexec /x MSI: exit 0, and the install folder and the entry gone.
async function uninstalled(msi) {
  const r = await msiexec('/x', msi)
  assert.equal(r.status, 0, shown(r))
  assert.ok(!existsSync(installDir), 'the install folder is left')
  assert.deepEqual(await entries(), [])
}

// The WebView2 runtime announces itself per machine with its version as the value pv.
const WEBVIEW2_KEY = 'HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
const runtimePresent = () => wine.run('reg', ['add', WEBVIEW2_KEY, '/v', 'pv', '/t', 'REG_SZ', '/d', '120.0.2210.91', '/f'], { timeoutMs: 60000 })

// One of the installed programs, started as the shortcut starts it.
const installed = (program, args = [], { env: extra = {}, cwd = installDir } = {}) =>
  wine.run(`${WINDOWS_DIR}\\${program}`, args, { env: extra, cwd, timeoutMs: program === 'k7r-flash.exe' ? 120000 : 60000 })
// A file of the install replaced for a while (the emulated speaker's hidapi.dll, the stand-in
// web view loader), then put back as staged.
async function replacedWhile(file, by, body) {
  copyFileSync(by, join(installDir, file))
  try {
    await body()
  } finally {
    copyFileSync(join(msiDir, 'stage', file), join(installDir, file))
  }
}

const scenarios = {
  install() {
    check('no WebView2 runtime: refused (1603), nothing installed', async () => {
      const r = await msiexec('/i', v100)
      assert.equal(r.status, REFUSED, shown(r))
      assert.ok(!existsSync(installDir))
      assert.deepEqual(await entries(), [])
    })
    check('no WebView2 runtime: the message says what to install', () =>
      refuses(v100, "K7R Updater needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer. Install the Evergreen WebView2 Runtime from Microsoft's WebView2 download page"))

    check('quiet install: exit 0, every file of ours in Program Files', async () => {
      await runtimePresent()
      const r = await msiexec('/i', v100)
      assert.equal(r.status, 0, shown(r))
      allInstalled()
    })
    check('quiet install: one entry with name, maker and version', async () => assert.deepEqual(await entries(), ['K7R Updater|VELM Audio|1.0.0']))
    check("quiet install: the entry's icon is the program's", async () => {
      const icons = await productIcons()
      assert.equal(icons.length, 1)
      assert.ok(readFileSync(icons[0]).equals(readFileSync(join(msiDir, 'stage/k7r-updater.ico'))))
    })
    check('quiet install: one Start-menu shortcut that starts the installed program', () => {
      const found = shortcuts()
      assert.equal(found.length, 1, found.join(', '))
      assert.ok(readFileSync(found[0]).includes(Buffer.from(`${WINDOWS_DIR}\\k7r-updater.exe`, 'latin1')))
    })

    // Wine has no web view runtime (the value the installer looked for is all there is of it):
    // the signed loader from the install finds none, and the program stops with its fatal
    // message.
    check("installed program, no runtime: the fatal message (then the system's text), status 1", async () => {
      const r = await installed('k7r-updater.exe')
      assert.equal(r.status, 1, shown(r))
      assert.ok(r.stderr.toString().includes('error while building the application: the WebView2 runtime is not installed: 0x80070002'), shown(r))
    })

    // The installed k7r-flash.exe writes the installed image, checked against the installed
    // digest as the program checks it; the emulated speaker's hidapi.dll takes the place of the
    // installed one for this.
    check('installed k7r-flash.exe --sha256: exit 0, the installed image received byte for byte, last progress line', () =>
      replacedWhile('hidapi.dll', env.K7R_EMULATED_SPEAKER, async () => {
        const digest = readFileSync(join(installDir, `${imagePath}.sha256`), 'utf8').slice(0, 64)
        const r = await installed('k7r-flash.exe', ['--sha256', digest, windowsPath(imagePath)], {
          env: { K7R_EMU_TIMEOUT_SCALE: '0.002', K7R_EMU_IMAGE_OUT: 'received.bin' },
          cwd: work,
        })
        assert.equal(r.status, 0, shown(r))
        assert.ok(readFileSync(join(work, 'received.bin')).equals(testImage), 'the image received')
        assert.equal(r.stdout.toString().split('\n').filter((l) => l.startsWith('Wrote')).at(-1), 'Wrote 4096/4096 bytes')
      }))

    check('the same MSI again: exit 0, one entry, files intact', async () => {
      const r = await msiexec('/i', v100)
      assert.equal(r.status, 0, shown(r))
      assert.equal((await entries()).length, 1)
      allInstalled()
    })

    check('uninstall: exit 0, no file and no folder of ours, no entry, no shortcut', async () => {
      await uninstalled(v100)
      assert.deepEqual(shortcuts(), [])
    })
    check('uninstall: no product registered, no icon kept for it', async () => {
      assert.deepEqual(await productIcons(), [])
      const installer = join(prefix, 'drive_c/windows/Installer')
      const kept = existsSync(installer) ? readdirSync(installer, { recursive: true }).filter((f) => basename(f) === 'k7r_updater.ico') : []
      assert.deepEqual(kept, [])
    })
  },

  program() {
    // Top-level windows need an X display (started before the prefix's server).
    check('install: exit 0', async () => {
      await runtimePresent()
      const r = await msiexec('/i', v100)
      assert.equal(r.status, 0, shown(r))
    })
    // The stand-in loader takes the place of the installed one and plays the pages: the main
    // page hands over from the splash window, then the window closes. Program Files is
    // read-only to the user: the web view's data must go elsewhere (the runtime would put it
    // beside the program), and the program itself writes nothing there.
    check('installed program: the main window shown at the hand-over, exit 0 after it closed, its data outside its folder, nothing written into it', () =>
      replacedWhile('WebView2Loader.dll', env.K7R_WEBVIEW2_STANDIN, async () => {
        const before = listing(installDir)
        const script = join(work, 'script.txt')
        const log = join(work, 'standin.log')
        writeFileSync(script, 'index.html message {"id":1,"request":{"kind":"invoke","name":"close_splashscreen","args":{}}}\nindex.html wait 200\nindex.html close\n')
        const r = await installed('k7r-updater.exe', [], { env: { K7R_WV2_SCRIPT: script, K7R_WV2_LOG: log } })
        writeFileSync(join(work, 'updater.out'), r.stdout)
        writeFileSync(join(work, 'updater.err'), r.stderr)
        assert.equal(r.status, 0, shown(r))
        assert.ok(stripCr(r.stdout.toString()).split('\n').includes('Closing splashscreen and showing main window'), shown(r))
        assert.ok(lines(log).includes('visible index.html 1'), lines(log).join('\n'))
        const userData = lines(log).find((l) => l.startsWith('user data '))?.slice('user data '.length)
        assert.ok(userData && !userData.startsWith('C:\\Program Files'), `the web view's data: ${userData}`)
        assert.deepEqual(listing(installDir), before)
      }))
    if (release) {
      // A release writes no image without its digest: the installed image, its digest file
      // removed, is refused before the speaker is looked for.
      check('installed release k7r-flash.exe, digest file removed: status 2, nothing received', () =>
        replacedWhile('hidapi.dll', env.K7R_EMULATED_SPEAKER, async () => {
          rmSync(join(installDir, `${imagePath}.sha256`))
          const r = await installed('k7r-flash.exe', [windowsPath(imagePath)], {
            env: { K7R_EMU_TIMEOUT_SCALE: '0.002', K7R_EMU_IMAGE_OUT: 'received.bin' },
            cwd: work,
          })
          assert.equal(r.status, 2, shown(r))
          assert.ok(!existsSync(join(work, 'received.bin')))
          assert.ok(r.stderr.toString().includes('its digest file is missing'), shown(r))
        }))
    }
    check('uninstall: exit 0, no folder, no entry', () => uninstalled(v100))
  },

  upgrade() {
    check('1.0.0: exit 0', async () => {
      await runtimePresent()
      assert.equal((await msiexec('/i', v100)).status, 0)
    })
    check('1.0.1 over 1.0.0: exit 0, one entry, version 1.0.1, every file of ours', async () => {
      const r = await msiexec('/i', v101)
      assert.equal(r.status, 0, shown(r))
      assert.deepEqual(await entries(), ['K7R Updater|VELM Audio|1.0.1'])
      allInstalled()
    })
    check('1.0.0 over 1.0.1: refused (1603); 1.0.1 stays, whole', async () => {
      const r = await msiexec('/i', v100)
      assert.equal(r.status, REFUSED, shown(r))
      assert.deepEqual(await entries(), ['K7R Updater|VELM Audio|1.0.1'])
      allInstalled()
    })
    check('1.0.0 over 1.0.1: the message says a newer version is installed', () =>
      refuses(v100, 'A newer version of K7R Updater is already installed. Uninstall it first'))
    check('uninstall: exit 0, no folder, no entry', () => uninstalled(v101))
  },

  occupied() {
    // What an earlier copy of the zip, unpacked by hand, and the user's own files leave there.
    const notes = join(installDir, 'notes.txt')
    const usersNotes = () => assert.equal(existsSync(notes) && readFileSync(notes, 'utf8'), "the user's notes\n")
    check('occupied folder: exit 0, ours replace the stale copies, the user\'s file kept', async () => {
      await runtimePresent()
      mkdirSync(dirname(join(installDir, imagePath)), { recursive: true })
      writeFileSync(join(installDir, 'k7r-flash.exe'), 'a stale copy\n')
      writeFileSync(join(installDir, 'hidapi.dll'), 'a stale copy\n')
      writeFileSync(join(installDir, imagePath), 'an older image\n')
      writeFileSync(notes, "the user's notes\n")
      const r = await msiexec('/i', v100)
      assert.equal(r.status, 0, shown(r))
      allInstalled()
      usersNotes()
    })
    check("uninstall: exit 0, no entry, none of ours left, the user's file kept", async () => {
      const r = await msiexec('/x', v100)
      assert.equal(r.status, 0, shown(r))
      assert.deepEqual(await entries(), [])
      noneInstalled()
      usersNotes()
    })
  },
}

if (!scenarios[scenario]) throw new Error(`unknown scenario ${scenario}: one of ${Object.keys(scenarios).join(', ')}`)
describe(`the MSI under Wine: ${scenario}${release ? ' (release)' : ''}`, scenarios[scenario])
