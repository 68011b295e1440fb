// k7r-updater.exe under Wine + Xvfb on the stand-in web view loader: the pages' side is played
// from a script, and what the program did is read from the stand-in's log and the program's own
// output. One scenario per behaviour, one after another, each check a test of its own.
// Environment: K7R_WINE_PREFIX (the build's prefix; CTest runs this test alone), K7R_UPDATER,
// K7R_WEBVIEW2_STANDIN (the stand-in WebView2Loader.dll), K7R_WEBVIEW2_LOADER (the SDK's),
// K7R_HIDAPI, K7R_EMULATED_SPEAKER (its hidapi.dll), K7R_UI_DIST (the pages' bundle),
// K7R_MESSAGE_BOX_READER.
import assert from 'node:assert/strict'
import { appendFileSync, chmodSync, copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { basename, dirname, join } from 'node:path'
import { after, before, test } from 'node:test'
import { sleep } from '../../../scripts/desktop/desktop.mjs'
import { programFact } from '../../../scripts/desktop/program_facts.mjs'
import { runProgram } from '../../../scripts/desktop/run_program.mjs'
import { Checks, shownRun, stripCr, Wine } from '../../../scripts/desktop/wine.mjs'

const env = process.env
const work = mkdtempSync(join(tmpdir(), 'k7r-updater-scenarios-'))
const at = (...parts) => join(work, ...parts)
const windowsPath = (path) => `Z:${path.replaceAll('/', '\\')}`
const linesOf = (text) => text.split('\n')
const readText = (file) => (existsSync(file) ? stripCr(readFileSync(file, 'utf8')) : '')

const wine = Wine.shared(env.K7R_WINE_PREFIX)
// The work folder is kept when a check failed, to look into.
const kept = new Checks()
after(async () => {
  await wine.end()
  kept.keepOrRemove(work)
})

const firmware = programFact('K7R_FIRMWARE_RESOURCE')
const image = Buffer.from(Array.from({ length: 262144 }, (_, i) => (i * 7 + 3) % 251))
before(async () => {
  mkdirSync(at('app'))
  for (const file of [env.K7R_UPDATER, env.K7R_WEBVIEW2_STANDIN, env.K7R_HIDAPI]) copyFileSync(file, at('app', basename(file)))
  // The same program beside the emulated speaker's hidapi.dll, with a 256 KiB firmware image.
  mkdirSync(dirname(at('speaker', firmware)), { recursive: true })
  copyFileSync(env.K7R_UPDATER, at('speaker/k7r-updater.exe'))
  copyFileSync(env.K7R_WEBVIEW2_STANDIN, at('speaker/WebView2Loader.dll'))
  copyFileSync(env.K7R_EMULATED_SPEAKER, at('speaker/hidapi.dll'))
  writeFileSync(at('speaker', firmware), image)
  // One X display for every scenario: top-level windows need one. Wine binds its desktop to
  // the display of the first program its server sees, so the server an earlier test left
  // (started without a display) must have ended first.
  wine.awaitServerEnd()
  await wine.startDisplay(work, '1366x768')
  await wine.keepServer()
})

// One run of the program from `program`/ with the page script `script` (lines), in the work
// folder; `during` runs meanwhile (its result is the run's `during`). The run: status, out,
// err, log (the stand-in's), without carriage returns.
async function scenario(t, { program = 'app', env: extra = {}, script = [], during } = {}) {
  writeFileSync(at('script.txt'), script.map((line) => `${line}\n`).join(''))
  rmSync(at('log.txt'), { force: true })
  const started = Date.now()
  const { finished } = wine.start(at(program, 'k7r-updater.exe'), [], {
    env: { K7R_WV2_SCRIPT: at('script.txt'), K7R_WV2_LOG: at('log.txt'), ...extra },
    cwd: work,
    timeoutMs: 60000,
  })
  let meanwhile
  let r
  try {
    meanwhile = await during?.()
  } finally {
    r = await finished
  }
  t.diagnostic(`${Math.round((Date.now() - started) / 1000)} s, status ${r.status}${r.timedOut ? ' (timed out)' : ''}`)
  const log = readText(at('log.txt'))
  appendFileSync(at('all-logs.txt'), log)
  return { status: r.status, out: stripCr(r.stdout.toString()), err: stripCr(r.stderr.toString()), log, during: meanwhile }
}

// Each check a test of the scenario's: `holds(run)` true (or a promise of it), else the run's
// outputs are shown.
function checks(t, run) {
  const shown = () => shownRun({ status: run.status, stdout: run.out, stderr: run.err }, { log: run.log })
  return (description, holds) =>
    kept.check(
      description,
      async () => assert.ok(await holds(run), `${description}\n${shown()}`),
      (name, body) => t.test(name, body),
    )
}
// A line of `text` is `line`; a line of `text` has `part`.
const has = (text, line) => linesOf(text).includes(line)
const hasPart = (text, part) => text.includes(part)
const count = (text, pattern) => linesOf(text).filter((l) => pattern.test(l)).length
const statusIs = (status) => (run) => run.status === status

// A request envelope as the page script posts it.
const invoke = (id, command, args = '{}') => `{"id":${id},"request":{"kind":"invoke","name":"${command}","args":${args}}}`
const openAddress = (id, address) => `{"id":${id},"request":{"kind":"open","address":"${address}"}}`
const closeSplash = `index.html message ${invoke(1, 'close_splashscreen')}`
const reg = (...args) => wine.run('reg', args, { timeoutMs: 60000, output: 'ignore' })

// The message box titled "K7R Updater" (a GUI program without a console shows its fatal message
// there): its text, then dismissed; status 0 when one appeared.
async function readBox() {
  const r = await wine.run(env.K7R_MESSAGE_BOX_READER, ['K7R Updater'], { cwd: work, timeoutMs: 60000 })
  return { status: r.status, text: stripCr(r.stdout.toString()) }
}

// Waits (up to `tries` x `everyMs`) until `probe()` holds.
async function eventually(probe, tries, everyMs) {
  for (let i = 0; i < tries; i++) {
    if (probe()) return true
    await sleep(everyMs)
  }
  return false
}

// ---- start-up without a runtime (the SDK's own loader): the fatal message in a box too ----
const NO_RUNTIME = 'error while building the application: the WebView2 runtime is not installed: 0x80070002'
test('no runtime', async (t) => {
  mkdirSync(at('no-runtime'))
  copyFileSync(env.K7R_UPDATER, at('no-runtime/k7r-updater.exe'))
  copyFileSync(env.K7R_WEBVIEW2_LOADER, at('no-runtime/WebView2Loader.dll'))
  copyFileSync(env.K7R_HIDAPI, at('no-runtime/hidapi.dll'))
  const check = checks(t, await scenario(t, { program: 'no-runtime', during: readBox }))
  await check('fatal message on standard error', (r) => hasPart(r.err, NO_RUNTIME))
  await check('a message box appeared and was dismissed', (r) => r.during.status === 0)
  await check('the box says what standard error says', (r) => hasPart(r.during.text, NO_RUNTIME))
  await check('and what to install', (r) => has(r.during.text, 'Install the WebView2 Runtime (Evergreen) from Microsoft, then start the program again.'))
  await check('status 1', statusIs(1))
})

// ---- start-up and the splash hand-over ----
const VIEW_SETTINGS = ['AreDevToolsEnabled', 'AreDefaultContextMenusEnabled', 'IsStatusBarEnabled', 'IsZoomControlEnabled', 'IsPinchZoomEnabled', 'IsGeneralAutofillEnabled', 'AreHostObjectsAllowed']
test('start-up', async (t) => {
  const script = [`splashscreen.html message ${invoke(1, 'get_version')}`, `index.html message ${invoke(1, 'close_splashscreen')}`, 'index.html wait 200', 'index.html close']
  const check = checks(t, await scenario(t, { script }))
  await check('status 0', statusIs(0))
  await check('size line', (r) => has(r.out, 'Setting window size to 800x500 with scale factor 1'))
  await check('hand-over line', (r) => has(r.out, 'Closing splashscreen and showing main window'))
  await check('app scheme registered', (r) => has(r.log, 'scheme app secure 1 authority 1 origins 1 app://localhost'))
  await check('InPrivate', (r) => has(r.log, 'controller in-private 1'))
  await check('user data under LOCALAPPDATA', (r) => hasPart(r.log, 'AppData\\Local\\com.velmaudio.k7r-updater\\WebView2'))
  // Each of the two views.
  await check('view settings', (r) => linesOf(r.log).filter((l) => VIEW_SETTINGS.some((s) => l.includes(`setting ${s} 0`))).length === 14)
  await check('WebView2 page script', (r) => has(r.log, 'page script webview2'))
  await check('get_version answered', (r) => has(r.log, 'reply splashscreen.html {"id":1,"ok":true,"value":"1.0.0 (13308438327.26)"}'))
  await check('main shown at the hand-over', (r) => has(r.log, 'visible index.html 1'))
  await check('main view at 800x500', (r) => has(r.log, 'bounds index.html 800x500'))
  await check('both controllers closed', (r) => count(r.log, /^closed index\.html/) > 0 && count(r.log, /^closed splashscreen\.html/) > 0)
})

// ---- text scale x display scale on a 1366x768 screen (the stored Text size setting: Wine has
// no UISettings; the display scale is Wine's LogPixels, read when its server starts) ----
// The page's pixel ratio is DPI/96 x text scale while the window holds the enlarged page, and
// the ratio at which the page's 800x500 just fills the window where the window had to stay
// smaller (the largest window, or the screen's work area); the whole window on screen.
// [DPI, text %, the application's size line, the window's client area when it is not shrunk]
const SCALE_CASES = [
  [96, 100, 'Setting window size to 800x500 with scale factor 1', '800x500'],
  [96, 110, 'Setting window size to 881x550 with scale factor 1.1', '881x550'],
  [96, 150, 'Setting window size to 1200x750 with scale factor 1.5'],
  [96, 200, 'Setting window size to 1200x750 with scale factor 2'],
  [144, 100, 'Setting window size to 800x500 with scale factor 1'],
  [144, 150, 'Setting window size to 1200x750 with scale factor 1.5'],
  [144, 200, 'Setting window size to 1200x750 with scale factor 2'],
]
// The main window's geometry line: the page's ratio as expected, the window inside the work area.
function scaledRight(log, dpi, percent, inner) {
  const line = linesOf(log).find((l) => l.startsWith('geometry index.html '))
  const m = line?.match(/^geometry index\.html ratio ([0-9.]+) inner (\d+)x(\d+) (.*)$/)
  if (!m) return false
  const [ratio, width, height, where] = [Number(m[1]), Number(m[2]), Number(m[3]), m[4]]
  const expected = Math.min((dpi / 96) * (percent / 100), width / 800, height / 500)
  console.log(`#   ${line} (ratio expected ${expected.toFixed(3)})`)
  return where === 'inside the work area' && Math.abs(ratio - expected) < 0.005 && (!inner || `${width}x${height}` === inner)
}
test('text scale x display scale', async (t) => {
  try {
    for (const [dpi, percent, sizeLine, inner] of SCALE_CASES) {
      if (dpi !== 96 && percent === 100) {
        await reg('add', 'HKCU\\Control Panel\\Desktop', '/v', 'LogPixels', '/t', 'REG_DWORD', '/d', `${dpi}`, '/f')
        await wine.restartServer()
      }
      await reg('add', 'HKCU\\Software\\Microsoft\\Accessibility', '/v', 'TextScaleFactor', '/t', 'REG_DWORD', '/d', `${percent}`, '/f')
      await t.test(`${dpi} dpi, text scale ${percent} %`, async (t) => {
        const script = [closeSplash, 'index.html wait 100', 'index.html geometry', 'index.html close']
        const check = checks(t, await scenario(t, { script }))
        await check('size line', (r) => has(r.out, sizeLine))
        await check('monitor scale detection off', (r) => count(r.log, /^monitor scale detection .* 0$/) > 0 && count(r.log, /^monitor scale detection .* 1$/) === 0)
        await check('page ratio, window inside the work area', (r) => scaledRight(r.log, dpi, percent, inner))
      })
    }
  } finally {
    await reg('delete', 'HKCU\\Software\\Microsoft\\Accessibility', '/v', 'TextScaleFactor', '/f')
    await reg('delete', 'HKCU\\Control Panel\\Desktop', '/v', 'LogPixels', '/f')
    await wine.restartServer()
  }
})

// ---- the runtime's rules: a closed view hears nothing more, and nobody calls it ----
// The main window closes with a message of its page still on its way; the splash window keeps
// the program running until the message is due.
test('late event after the close', async (t) => {
  const script = [`index.html late-message ${invoke(1, 'get_version')}`, 'index.html close', 'splashscreen.html wait 1500', 'splashscreen.html close']
  const check = checks(t, await scenario(t, { script }))
  await check('the late message dropped', (r) => has(r.log, 'late message index.html dropped: closed'))
  await check('status 0', statusIs(0))
})

// ---- several handlers per event, each with its own token ----
// A handler of the stand-in's own joins the program's on the page's messages, then goes by its
// token; its token given again removes nothing. The program's handler hears every message.
test('several handlers per event', async (t) => {
  const script = [
    closeSplash,
    'index.html watch WebMessageReceived',
    `index.html message ${invoke(2, 'get_version')}`,
    'index.html unwatch WebMessageReceived',
    'index.html unwatch WebMessageReceived',
    `index.html message ${invoke(3, 'get_version')}`,
    'index.html close',
  ]
  const check = checks(t, await scenario(t, { script }))
  const tokens = (r) => linesOf(r.log).flatMap((l) => l.match(/^handler \S+ token (\d+)$/)?.slice(1) ?? [])
  const answered = (id) => (r) => hasPart(r.log, `reply index.html {"id":${id},"ok":true`)
  await check('every registration its own token', (r) => tokens(r).length > 2 && new Set(tokens(r)).size === tokens(r).length)
  await check("both handlers called: the program's answers", answered(2))
  await check('and the other one heard the message', (r) => count(r.log, /^watched WebMessageReceived index\.html$/) === 1)
  await check('the removal took only its own handler', answered(3))
  await check('its token again removes nothing', (r) => count(r.log, /^handler WebMessageReceived token \d+ unknown: nothing removed$/) === 1)
  await check('status 0', statusIs(0))
})

// ---- every file of the bundle, byte for byte with its type; a missing path ----
// The stand-in's digest of a served body: 64-bit FNV-1a, with its starting value.
function fnv1a64(bytes) {
  let h = 1469598103934665603n
  for (const b of bytes) h = BigInt.asUintN(64, (h ^ BigInt(b)) * 0x100000001b3n)
  return h.toString(16).padStart(16, '0')
}
const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
test('assets', async (t) => {
  const dist = env.K7R_UI_DIST
  const files = readdirSync(dist, { recursive: true })
    .filter((f) => statSync(join(dist, f)).isFile())
    .sort()
  const script = [...files.map((f) => `index.html fetch ${f}`), 'index.html fetch no/such/file.js', closeSplash, 'index.html close']
  const check = checks(t, await scenario(t, { script }))
  await check('every asset byte for byte', (r) => {
    const unserved = files.filter((f) => {
      const body = readFileSync(join(dist, f))
      return count(r.log, new RegExp(`^served app://localhost/${escaped(f)} 200 Content-Type: [^ ]* ${body.length} ${fnv1a64(body)}$`)) === 0
    })
    for (const f of unserved) console.log(`#   not served as stored: ${f}`)
    return unserved.length === 0
  })
  await check('html, script and style types', (r) =>
    [/^served app:\/\/localhost\/index\.html 200 Content-Type: text\/html /, /^served app:\/\/localhost\/assets\/[^ ]*\.js 200 Content-Type: text\/javascript /, /^served app:\/\/localhost\/assets\/[^ ]*\.css 200 Content-Type: text\/css /].every((p) => count(r.log, p) > 0))
  await check('missing path falls back to index.html', (r) => hasPart(r.log, `served app://localhost/no/such/file.js 200 Content-Type: text/html ${statSync(join(dist, 'index.html')).size} `))
})

// ---- what the pages may not do ----
const FOREIGN_PAGE = '"ok":false,"value":"not allowed: the page is not one of the application\'s own pages"}'
// A document of ORIGIN asks for ADDRESS: the runtime refuses it (REFUSAL, a network error in the
// page) before the program's handler hears of it, or (null) the program serves it.
const APP_REQUESTS = [
  ['https://example.com', 'app://localhost/asked-by-the-web.js', 'origin https://example.com not allowed'],
  ['null', 'app://localhost/asked-by-an-opaque-origin.js', 'origin null not allowed'],
  ['app://localhost', 'app://localhost/asked-by-the-app.js', null],
  ['app://localhost', 'k7r://localhost/index.html', 'scheme k7r not registered'],
]
test('refusals', async (t) => {
  const script = [
    `index.html message-from https://example.com/ ${invoke(1, 'get_version')}`,
    'index.html message not json',
    'index.html message {"id":2,"request":"get_version"}',
    'index.html message {"id":3,"request":{"kind":"window","query":"setTitle"}}',
    'index.html message {"id":4,"request":{"kind":"open","address":"file:///c:/windows"}}',
    'index.html new-window https://example.com/',
    'index.html navigate https://example.com/',
    `index.html message-from app://elsewhere/index.html ${invoke(6, 'get_version')}`,
    'index.html fetch-uri app://elsewhere/index.html',
    ...APP_REQUESTS.map(([origin, address]) => `index.html fetch-from ${origin} ${address}`),
    'index.html frame-navigate https://example.com/frame.html',
    'index.html frame-navigate app://localhost/frame.html',
    `index.html message ${invoke(5, 'close_splashscreen')}`,
    'index.html move',
    'index.html close',
  ]
  const check = checks(t, await scenario(t, { script }))
  await check('foreign origin refused', (r) => has(r.log, `reply index.html {"id":1,${FOREIGN_PAGE}`))
  await check('unreadable message dropped, the next answered', (r) => hasPart(r.log, 'reply index.html {"id":2,"ok":false'))
  await check('refused operation', (r) => hasPart(r.log, 'reply index.html {"id":3,"ok":false,"value":"not allowed: the pages may not use window.setTitle"}'))
  await check('address outside the link pattern', (r) => hasPart(r.log, 'reply index.html {"id":4,"ok":false,"value":"not allowed: the address'))
  await check('new window handled without one', (r) => has(r.log, 'new window https://example.com/ handled'))
  await check('off-app navigation cancelled', (r) => has(r.log, 'navigation index.html https://example.com/ cancelled'))
  await check("another host of the app scheme is not the app's", (r) => has(r.log, `reply index.html {"id":6,${FOREIGN_PAGE}`))
  await check("only the app's origin is filtered", (r) => has(r.log, 'filter app://localhost/* 0'))
  await check('nor served', (r) => has(r.log, 'served app://elsewhere/index.html none: no filter'))
  for (const [origin, address, refusal] of APP_REQUESTS) {
    const served = (r) => count(r.log, new RegExp(`^served ${escaped(address)} 200 `))
    if (refusal) await check(`${address} from ${origin}: refused before the program hears of it`, (r) => has(r.log, `served ${address} none: ${refusal}`) && served(r) === 0)
    else await check(`${address} from ${origin}: served`, (r) => served(r) === 1)
  }
  await check('off-app frame navigation cancelled', (r) => has(r.log, 'frame navigation index.html https://example.com/frame.html cancelled'))
  await check('app frame navigation allowed', (r) => has(r.log, 'frame navigation index.html app://localhost/frame.html allowed'))
  await check("the view told of the window's moves", (r) => count(r.log, /^moved index\.html: [1-9][0-9]* position notifications$/) > 0)
  await check('still answering afterwards', (r) => has(r.log, 'reply index.html {"id":5,"ok":true,"value":null}'))
  await check('status 0', statusIs(0))
})

// ---- links: what the link pattern allows opens through Wine's browser and mail program ----
test('links', async (t) => {
  writeFileSync(at('recorder.sh'), `#!/bin/sh\necho "$1" >>"${at('opened.txt')}"\n`)
  chmodSync(at('recorder.sh'), 0o755)
  const BROWSER_KEY = 'HKCU\\Software\\Wine\\WineBrowser'
  await reg('add', BROWSER_KEY, '/v', 'Browsers', '/t', 'REG_SZ', '/d', at('recorder.sh'), '/f')
  await reg('add', BROWSER_KEY, '/v', 'Mailers', '/t', 'REG_SZ', '/d', at('recorder.sh'), '/f')
  try {
    const script = [
      closeSplash,
      `index.html message ${openAddress(2, 'https://example.com/manual')}`,
      `index.html message ${openAddress(3, 'mailto:support@example.com')}`,
      `index.html message ${openAddress(4, 'ftp://example.com/firmware.bin')}`,
      'index.html wait-reply 2',
      'index.html wait-reply 3',
      'index.html close',
    ]
    const check = checks(t, await scenario(t, { script }))
    // The recorder runs apart from the program: waits for it.
    const opened = (address) => eventually(() => has(readText(at('opened.txt')), address), 100, 100)
    await check('web address answered', (r) => has(r.log, 'reply index.html {"id":2,"ok":true,"value":null}'))
    await check('web address opened', () => opened('https://example.com/manual'))
    await check('mail address answered', (r) => has(r.log, 'reply index.html {"id":3,"ok":true,"value":null}'))
    await check('mail address opened', () => opened('mailto:support@example.com'))
    await check('address outside the link pattern refused', (r) => hasPart(r.log, 'reply index.html {"id":4,"ok":false,"value":"not allowed: the address'))
    await check('and not opened', () => !hasPart(readText(at('opened.txt')), 'ftp:'))
  } finally {
    await reg('delete', BROWSER_KEY, '/f')
  }
})

// ---- hot keys: the guard's combinations held while the main window has the focus ----
const KEYS_SENT = at('keys-sent')
const xdotool = (args, timeoutMs = 30000) => runProgram('xdotool', args, { env: { ...env, DISPLAY: wine.display }, timeoutMs })
// Once the program holds the keys (logged "hot keys HOLDING:"): `keys` to the main window, then
// the signal the script waits for.
async function sendKeys(holding, ...keys) {
  rmSync(KEYS_SENT, { force: true })
  if (!(await eventually(() => hasPart(readText(at('log.txt')), `hot keys ${holding}:`), 200, 50))) return
  // The main window: the program's one visible X window of 800x500 (the splash's may linger).
  let window = ''
  for (let i = 0; i < 50 && !window; i++) {
    const found = await xdotool(['search', '--onlyvisible', '--class', 'k7r-updater'])
    for (const each of found.stdout.toString().split('\n').filter(Boolean)) {
      if ((await xdotool(['getwindowgeometry', each])).stdout.toString().includes('Geometry: 800x500')) window = each
    }
    if (!window) await sleep(100)
  }
  await xdotool(['windowfocus', '--sync', window], 10000)
  await xdotool(['key', '--delay', '50', ...keys])
  writeFileSync(KEYS_SENT, '')
}
test('hot keys', async (t) => {
  const script = [
    closeSplash,
    'index.html wait 300',
    'index.html hot-keys focused',
    `index.html wait-file ${windowsPath(KEYS_SENT)}`,
    'index.html wait-event CmdOrCtrl+Shift+I',
    'index.html activate-other',
    'index.html wait 300',
    'index.html hot-keys unfocused',
    'index.html close',
  ]
  const check = checks(t, await scenario(t, { script, during: () => sendKeys('focused', 'ctrl+r', 'alt+d', 'ctrl+shift+i') }))
  await check('all 89 combinations held while focused', (r) => has(r.log, 'hot keys focused: 89'))
  await check('the quit keys not held outside an update', (r) => !hasPart(r.log, 'hot key focused 2+0x51'))
  for (const key of ['CmdOrCtrl+R', 'Alt+D', 'CmdOrCtrl+Shift+I']) {
    await check(`${key} reaches the page`, (r) => hasPart(r.log, `"event":"shortcut-pressed","payload":"${key}"`))
  }
  await check('every combination released when the focus goes', (r) => has(r.log, 'hot keys unfocused: 0'))
  await check('status 0', statusIs(0))
})

// ---- the speaker: detect, and an update with the close and exit guards ----
const SPEAKER = '"VELM Audio K7R Speaker"'
// [K7R_EMU_DEVICES, check, the reply's list]
const DETECT_CASES = [
  ['none', 'no speaker', ''],
  ['speaker', 'one speaker', SPEAKER],
  ['speaker;speaker', 'two speakers', `${SPEAKER},${SPEAKER}`],
]
for (const [devices, description, listed] of DETECT_CASES) {
  test(`detect ${devices}`, async (t) => {
    const script = [closeSplash, `index.html message ${invoke(2, 'detect')}`, 'index.html close']
    const check = checks(t, await scenario(t, { program: 'speaker', env: { K7R_EMU_DEVICES: devices }, script }))
    await check(description, (r) => hasPart(r.log, `reply index.html {"id":2,"ok":true,"value":[${listed}]}`))
  })
}

// The machine kept awake while an update runs and given back once it has ended, whatever its
// outcome: the stand-in records the program's SetThreadExecutionState calls. The hold is per
// thread, so the thread that asked for ES_CONTINUOUS | ES_SYSTEM_REQUIRED is the one that asks
// for ES_CONTINUOUS alone last.
function keptAwakeOnlyDuringTheUpdate(r) {
  const asked = linesOf(r.log).map((l) => /^execution state (0x[0-9a-f]{8}) thread (\d+)$/.exec(l)).filter(Boolean)
  const held = asked.findIndex(([, state]) => state === '0x80000001')
  const last = asked.at(-1)
  return held >= 0 && last !== asked[held] && last[1] === '0x80000000' && last[2] === asked[held][2]
}

// Without the program's own hidapi.dll, the emulated speaker's planted in the working directory
// and on the PATH is never loaded (it would find the speaker): nothing is found and an update
// fails (the page is told only that; windows.updater reads the library's message).
test('no hidapi.dll', async (t) => {
  mkdirSync(at('no-hidapi'))
  copyFileSync(env.K7R_UPDATER, at('no-hidapi/k7r-updater.exe'))
  copyFileSync(env.K7R_WEBVIEW2_STANDIN, at('no-hidapi/WebView2Loader.dll'))
  cpSync(dirname(at('speaker', firmware)), dirname(at('no-hidapi', firmware)), { recursive: true })
  mkdirSync(at('planted-hidapi'))
  copyFileSync(env.K7R_EMULATED_SPEAKER, at('planted-hidapi/hidapi.dll'))
  copyFileSync(env.K7R_EMULATED_SPEAKER, at('hidapi.dll'))
  let run
  try {
    const script = [closeSplash, `index.html message ${invoke(2, 'detect')}`, `index.html message ${invoke(3, 'update')}`, 'index.html wait-reply 3', 'index.html close']
    run = await scenario(t, { program: 'no-hidapi', env: { K7R_EMU_DEVICES: 'speaker', PATH: `${at('planted-hidapi')}:${env.PATH}` }, script })
  } finally {
    rmSync(at('hidapi.dll'))
  }
  const check = checks(t, run)
  await check('no speaker found', (r) => hasPart(r.log, 'reply index.html {"id":2,"ok":false,"value":"No device found"}'))
  await check('the update fails', (r) => hasPart(r.log, 'reply index.html {"id":3,"ok":false,"value":"Update process failed"}'))
  await check('the machine kept awake during the update, given back after its failure', keptAwakeOnlyDuringTheUpdate)
  await check('status 0', statusIs(0))
})

// The emulated speaker at its slowed-down pace for the updates (DELAY_MS added), its time-outs
// shortened.
const updating = (delay, extra = {}) => ({ K7R_EMU_DEVICES: 'speaker', K7R_EMU_DELAY_MS: delay, K7R_EMU_TIMEOUT_SCALE: '0.002', ...extra })
const EXIT_REFUSED = 'reply index.html {"id":3,"ok":false,"value":"not allowed: the application may not exit now"}'
const imageReceived = (file) => () => existsSync(file) && readFileSync(file).equals(image)
const LAST_PROGRESS = 'Wrote 262144/262144 bytes'
const checksumLines = (r) => count(r.out, /^Checksum: [0-9]* AckChecksum: [0-9]*$/) > 0
// The main window closed only once the update had answered.
function closedAfterUpdate(r) {
  let done = false
  const closes = []
  for (const line of linesOf(r.log)) {
    if (line.startsWith('reply index.html {"id":2,"ok":true')) done = true
    if (line.startsWith('closed index.html')) closes.push(done)
  }
  return closes.includes(true)
}
test('update', async (t) => {
  const script = [
    closeSplash,
    `index.html message ${invoke(2, 'update')}`,
    'index.html close',
    'index.html message {"id":3,"request":{"kind":"exit","code":0}}',
    'index.html wait-event update-progress',
    'index.html query-end-session',
    'index.html wait-reply 2',
    'index.html query-end-session',
    'index.html close',
  ]
  const check = checks(t, await scenario(t, { program: 'speaker', env: updating('0.2', { K7R_EMU_IMAGE_OUT: windowsPath(at('image.bin')) }), script }))
  await check('image received byte for byte', imageReceived(at('image.bin')))
  await check('progress to the last byte', (r) => has(r.out, LAST_PROGRESS))
  await check('checksum lines', checksumLines)
  await check('exit refused during the update', (r) => has(r.log, EXIT_REFUSED))
  await check('close refused during the update, allowed after', closedAfterUpdate)
  await check('end of the session refused during the update, allowed after', (r) =>
    linesOf(r.log)
      .filter((l) => l.startsWith('end of session index.html'))
      .join('|') === 'end of session index.html refused|end of session index.html allowed')
  await check('the machine kept awake during the update, given back after it', keptAwakeOnlyDuringTheUpdate)
  await check('status 0', statusIs(0))
})

// ---- the quit keys taken during an update ----
test('quit keys during an update', async (t) => {
  const script = [
    closeSplash,
    `index.html message ${invoke(2, 'update')}`,
    'index.html wait 300',
    'index.html hot-keys updating',
    `index.html wait-file ${windowsPath(KEYS_SENT)}`,
    'index.html wait 300',
    'index.html wait-reply 2',
    'index.html hot-keys after',
    'index.html close',
  ]
  const check = checks(t, await scenario(t, { program: 'speaker', env: updating('1'), script, during: () => sendKeys('updating', 'ctrl+q') }))
  await check('Ctrl+Q and Alt+F4 held with the browser keys', (r) => has(r.log, 'hot keys updating: 91') && has(r.log, 'hot key updating 2+0x51') && has(r.log, 'hot key updating 1+0x73'))
  await check('Ctrl+Q does nothing: the update runs to its end', (r) => hasPart(r.log, 'reply index.html {"id":2,"ok":true'))
  await check('Ctrl+Q reaches no page', (r) => !hasPart(r.log, 'CmdOrCtrl+Q'))
  await check('the quit keys released after', (r) => has(r.log, 'hot keys after: 89'))
  await check('status 0', statusIs(0))
})

// ---- a reply for a page that navigated away is dropped ----
// The update lasts some seconds, so the page has gone well before its end even on a busy machine.
test('late reply', async (t) => {
  const script = [closeSplash, `index.html message ${invoke(2, 'update')}`, 'index.html wait 200', 'index.html navigate app://localhost/elsewhere.html', 'elsewhere.html retry {"id":3,"request":{"kind":"exit","code":0}}']
  const check = checks(t, await scenario(t, { program: 'speaker', env: updating('1'), script }))
  await check('the page navigated during the update', (r) => hasPart(r.log, EXIT_REFUSED))
  await check('the update ran to its end', (r) => has(r.out, LAST_PROGRESS))
  await check('its reply dropped', (r) => !hasPart(r.log, 'reply index.html {"id":2,'))
  await check('status 0', statusIs(0))
})

// ---- faults of the runtime ----
test('controller-fails', async (t) => {
  const CONTROLLER_FAILURE = 'error while building the application: the window "main" cannot be created: its web view cannot be created: 0x80004005'
  const check = checks(t, await scenario(t, { env: { K7R_WV2_FAIL: 'controller' }, during: readBox }))
  await check('fatal message', (r) => hasPart(r.err, CONTROLLER_FAILURE))
  await check('the same in a message box, dismissed', (r) => r.during.status === 0 && hasPart(r.during.text, CONTROLLER_FAILURE))
  await check('no hint to install the runtime', (r) => !hasPart(r.during.text, 'Install the WebView2 Runtime'))
  await check('status 1', statusIs(1))
})

// The browser process gone: the program ends.
test('browser process exits', async (t) => {
  const check = checks(t, await scenario(t, { script: [closeSplash, 'index.html fail browser'] }))
  await check('message on standard error', (r) => has(r.err, 'the web view of the window "main": its browser process exited; the program ends'))
  await check('status 1', statusIs(1))
})

// The other kinds (kind in the stand-in's script, its line on standard error): the program goes
// on; a page whose renderer exited or stopped answering while nothing else runs is loaded again
// and answers. A runtime that gives the failure's reason has it in the line.
const SURVIVABLE_FAILURES = [
  ['render-unresponsive', 'render process unresponsive; its page is loaded again'],
  ['frame-render', 'frame render process exited; the program goes on'],
  ['utility', 'utility process exited; the program goes on'],
  ['sandbox-helper', 'sandbox helper process exited; the program goes on'],
  ['gpu crashed', 'GPU process exited (crashed); the program goes on'],
  ['render', 'render process exited; its page is loaded again'],
]
test('process failures the program survives', async (t) => {
  const script = [closeSplash, ...SURVIVABLE_FAILURES.map(([kind]) => `index.html fail ${kind}`), `index.html message ${invoke(2, 'get_version')}`, 'index.html close']
  const check = checks(t, await scenario(t, { script }))
  for (const [kind, line] of SURVIVABLE_FAILURES) {
    await check(`${kind}: ${line}`, (r) => has(r.err, `the web view of the window "main": its ${line}`))
  }
  await check('the page loaded again, twice', (r) => count(r.log, /^navigation index\.html app:\/\/localhost\/index\.html allowed/) === 3)
  await check('the page loaded again answers', (r) => hasPart(r.log, 'reply index.html {"id":2,"ok":true'))
  await check('status 0', statusIs(0))
})

// ---- the web view failing during an update: the update goes on, the page learns where it is ----
// The log from the page's `n`-th load on (1 = the first).
const fromLoad = (log, n) => {
  const lines = linesOf(log)
  const loads = lines.flatMap((l, i) => (/^navigation index\.html app:\/\/localhost\/index\.html allowed/.test(l) ? [i] : []))
  return loads.length >= n ? lines.slice(loads[n - 1]) : []
}
const loads = (r) => count(r.log, /^navigation index\.html app:\/\/localhost\/index\.html allowed/)
const RUNNING = /^event index\.html "event":"update-state","payload":\{"progress":[0-9]+,"status":"running"\}/
const SUCCEEDED = /^event index\.html "event":"update-state","payload":\{"status":"succeeded"\}/
// The page loaded last was told the update was running (with its progress) before it was told
// the update had succeeded.
const lastLoadSawProgressThenResult = (r) => {
  const lines = fromLoad(r.log, loads(r))
  const running = lines.findIndex((l) => RUNNING.test(l))
  const succeeded = lines.findIndex((l) => SUCCEEDED.test(l))
  return running >= 0 && succeeded > running
}
const GIVEN_UP =
  'The window can no longer show its page: the web engine that draws it failed 3 times within 30 seconds. The update of the speaker goes on. Do not close the program or unplug the speaker: the window shows the update\'s result when it has ended.'
const ENGINE_BUSY =
  'The web engine that draws the program\'s windows has stopped. The update of the speaker goes on. Do not close the program or unplug the speaker: the program closes by itself when the update has ended.'
const updateThen = (...steps) => [closeSplash, `index.html message ${invoke(2, 'update')}`, 'index.html wait-event update-progress', ...steps]
const renderLine = (line) => (r) => has(r.err, `the web view of the window "main": its ${line}`)
// [name, the stand-in's steps once the update runs, the message box is read meanwhile, status,
//  checks: [description, holds(run)]]
const DURING_UPDATE = [
  [
    'a renderer exit',
    ['fail render crashed', `index.html wait-event "status":"succeeded"`, 'index.html close'],
    false,
    0,
    [
      ['logged with its reason, the page loaded again', renderLine('render process exited (crashed); its page is loaded again')],
      ['loaded once more', (r) => loads(r) === 2],
      ['the page loaded again shows the progress, then the result', lastLoadSawProgressThenResult],
    ],
  ],
  [
    'four renderer exits within 30 s',
    ['fail render out-of-memory', 'fail render', 'fail render', 'fail render', `index.html wait-event "status":"succeeded"`, 'index.html close'],
    true,
    0,
    [
      ['loaded again three times', (r) => count(r.err, /^the web view of the window "main": its render process exited.*; its page is loaded again$/) === 3],
      ['then not', renderLine('render process exited; its page is not loaded again')],
      ['the message box says the update goes on', (r) => r.during.status === 0 && has(r.during.text, GIVEN_UP)],
      ['the gone page hears nothing', (r) => hasPart(r.log, 'page gone: event index.html dropped')],
      ['tried again once the update has ended', (r) => loads(r) === 5],
      ['and shows the result', (r) => fromLoad(r.log, 5).some((l) => SUCCEEDED.test(l))],
    ],
  ],
  [
    'unresponsive reports',
    ['fail render-unresponsive unresponsive 3', 'index.html wait-reply 2', 'index.html close'],
    false,
    0,
    [
      ['logged only', (r) => count(r.err, /^the web view of the window "main": its render process unresponsive \(unresponsive\); left alone while the update runs$/) === 3],
      ['the page not loaded again', (r) => loads(r) === 1],
      ['the page keeps its reply', (r) => hasPart(r.log, 'reply index.html {"id":2,"ok":true')],
    ],
  ],
  [
    'the browser exits',
    ['fail browser'],
    true,
    1,
    [
      ['the update went on after the exit', (r) => hasPart(r.log, 'browser gone: event index.html dropped')],
      ['told in a message box', (r) => r.during.status === 0 && has(r.during.text, ENGINE_BUSY)],
      ['held off, then ended with a clear line', (r) => {
        const err = linesOf(r.err).filter((l) => !l.includes(':fixme:'))
        const at = err.indexOf('the web view of the window "main": its browser process exited; the program ends when the update is done')
        return at >= 0 && err.slice(at).includes('The update is done; the program ends as its web engine is gone.')
      }],
    ],
  ],
]
for (const [name, steps, box, status, cases] of DURING_UPDATE) {
  test(`during an update: ${name}`, async (t) => {
    const image = at(`image-${name.replaceAll(' ', '-')}.bin`)
    const run = await scenario(t, { program: 'speaker', env: updating('0.2', { K7R_EMU_IMAGE_OUT: windowsPath(image) }), script: updateThen(...steps.map((s) => (s.startsWith('index.html ') ? s : `index.html ${s}`))), during: box ? readBox : undefined })
    const check = checks(t, run)
    for (const [description, holds] of cases) await check(description, holds)
    await check('image received byte for byte', imageReceived(image))
    await check(`status ${status}`, statusIs(status))
  })
}

// ---- the end of the session ----
// While idle the program closes as the user's close would; the Restart Manager's case too.
for (const kind of ['logoff', 'closeapp']) {
  test(`end of the session while idle: ${kind}`, async (t) => {
    const check = checks(t, await scenario(t, { script: [closeSplash, `index.html end-session ${kind}`] }))
    await check('allowed', (r) => has(r.log, `end of session index.html ${kind} allowed`))
    await check('the main window closed by it', (r) => count(r.log, /^closed index\.html/) > 0)
    await check('status 0', statusIs(0))
  })
}
// Asked in the same turn as the update's request, before its task can have started: refused, and
// the refusal stands; the update runs to its end.
test('end of the session asked at the dispatch of an update', async (t) => {
  const script = [closeSplash, `index.html end-session closeapp ${invoke(2, 'update')}`, 'index.html wait-reply 2', 'index.html close']
  const check = checks(t, await scenario(t, { program: 'speaker', env: updating('0.2'), script }))
  await check('refused', (r) => has(r.log, 'end of session index.html closeapp refused'))
  await check('the program goes on', (r) => has(r.log, 'session goes on index.html'))
  await check('the update ran to its end', (r) => hasPart(r.log, 'reply index.html {"id":2,"ok":true'))
  await check('status 0', statusIs(0))
})

// The runtime's rules held in every scenario: every call on the thread that made the
// environment, none on a view after its controller's close.
test('every scenario', async (t) => {
  const log = readText(at('all-logs.txt'))
  await checks(t, { status: 'n/a', out: '', err: '', log: '' })('no call from another thread, none after a close', () => count(log, /^(wrong thread|call after close): /) === 0)
})
