// k7r-updater.exe under Wine, one case per behaviour. Wine has no web view runtime, so with the
// SDK's own loader the program must stop at once with its fatal message; a loader or hidapi.dll
// planted in the working directory or on the PATH must never be the one it loads, nor the one
// k7r-flash.exe loads.
// Environment: K7R_WINE_PREFIX, K7R_UPDATER, K7R_WEBVIEW2_LOADER (the SDK's), K7R_HIDAPI,
// K7R_FLASH, K7R_EMULATED_SPEAKER (its hidapi.dll).
import assert from 'node:assert/strict'
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, test } from 'node:test'
import { shownRun, Wine } from '../../../scripts/desktop/wine.mjs'

const env = process.env
const work = mkdtempSync(join(tmpdir(), 'k7r-updater-wine-'))
const at = (...parts) => join(work, ...parts)
const wine = Wine.shared(env.K7R_WINE_PREFIX)
after(() => rmSync(work, { recursive: true, force: true }))

// Folders of copies: `files` maps a name in the folder to its source.
function folder(name, files) {
  mkdirSync(at(name))
  for (const [file, from] of Object.entries(files)) copyFileSync(from, at(name, file))
}
// An installation: the program, the loader and hidapi.dll in one folder; a second without the
// loader; k7r-flash.exe without its hidapi.dll.
folder('installed', { 'k7r-updater.exe': env.K7R_UPDATER, 'WebView2Loader.dll': env.K7R_WEBVIEW2_LOADER, 'hidapi.dll': env.K7R_HIDAPI })
folder('no-loader', { 'k7r-updater.exe': env.K7R_UPDATER, 'hidapi.dll': env.K7R_HIDAPI })
folder('flash-alone', { 'k7r-flash.exe': env.K7R_FLASH })
// Not a DLL at all: a program that loaded it would report a bad image, not a missing file.
for (const dir of ['planted', 'cwd']) {
  mkdirSync(at(dir))
  for (const dll of ['WebView2Loader.dll', 'hidapi.dll']) writeFileSync(at(dir, dll), 'planted')
}
// The emulated speaker's hidapi.dll (it would list the speaker), planted for k7r-flash.exe.
folder('planted-speaker', { 'hidapi.dll': env.K7R_EMULATED_SPEAKER })
const plantedOnPath = (dir) => ({ PATH: `${at(dir)}:${env.PATH}` })

const NO_RUNTIME = 'error while building the application: the WebView2 runtime is not installed: 0x80070002'
// [case, program, its arguments, environment, expected: status, a part of standard error, and
// whether standard output stays empty]
const CASES = [
  // No runtime: the fatal message with the system's code, a failure status, nothing on stdout.
  ['no runtime', 'installed/k7r-updater.exe', [], {}, { status: 1, err: NO_RUNTIME, noOutput: true }],
  // The program's own loader and hidapi.dll beside it, planted copies in the working directory
  // and on the PATH: never taken (a planted loader taken would fail with a bad image).
  ['planted loader and hidapi.dll: the installed ones answer', 'installed/k7r-updater.exe', [], plantedOnPath('planted'), { status: 1, err: NO_RUNTIME }],
  // No loader beside the program: the planted ones still are not taken (a missing file, not a
  // bad image).
  ['no loader beside the program: fatal message, planted copies ignored', 'no-loader/k7r-updater.exe', [], plantedOnPath('planted'),
    { status: 1, err: "the web view's loader (WebView2Loader.dll beside the program) cannot be loaded: 0x8007007E" }],
  // k7r-flash.exe without its own hidapi.dll: the emulated speaker's, planted in the working
  // directory and on the PATH, is never loaded; the library is missing.
  ['k7r-flash without hidapi.dll: the library is missing, the planted one lists nothing', 'flash-alone/k7r-flash.exe', ['--list'],
    { K7R_EMU_DEVICES: 'speaker', ...plantedOnPath('planted-speaker') },
    { status: 1, err: "HID error: the HID library hidapi.dll is missing from the program's folder", noOutput: true, cwdSpeaker: true }],
]

for (const [name, program, args, extra, expected] of CASES) {
  test(name, async () => {
    if (expected.cwdSpeaker) copyFileSync(env.K7R_EMULATED_SPEAKER, at('cwd/hidapi.dll'))
    else writeFileSync(at('cwd/hidapi.dll'), 'planted')
    const r = await wine.run(at(program), args, { env: extra, cwd: at('cwd'), timeoutMs: 60000 })
    const [out, err] = [r.stdout.toString(), r.stderr.toString()]
    const shown = shownRun(r)
    assert.ok(err.includes(expected.err), shown)
    assert.equal(r.status, expected.status, shown)
    if (expected.noOutput) assert.equal(out, '', shown)
  })
}
