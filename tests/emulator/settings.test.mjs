// The emulated speaker's settings, their one list (emulator/hidapi/settings.txt) against the
// stand-in: each listed setting is one it reads (a value left for it to see changes an update by
// k7r-flash), and none left in the environment a test starts from reaches a run started through
// the Node or the shell helper (scripts/desktop/emulated_speaker.mjs, emulated_speaker.sh).
// Environment: K7R_FLASH (the program), K7R_EMULATED_SPEAKER (the library).
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { onExit, runProgram } from '../../scripts/desktop/run_program.mjs'
import { EMULATOR_SETTINGS, speakerEnvironment } from '../../scripts/desktop/emulated_speaker.mjs'

const dir = mkdtempSync(join(tmpdir(), 'k7r-emu-settings-'))
onExit(() => rmSync(dir, { recursive: true, force: true }))
const out = join(dir, 'out')
writeFileSync(join(dir, 'image.bin'), randomBytes(100))
writeFileSync(join(dir, 'no-speaker.conf'), 'DEVICES=none\n')

// For each setting, a value that shows once it reaches the stand-in: the update fails, a line
// comes on standard error, or a file appears in out/.
const LEFT_OVER = {
  K7R_EMU_DEVICES: 'none',
  K7R_EMU_NODES: 'out',
  K7R_EMU_FAULT: 'init',
  K7R_EMU_DELAY_MS: 'slow',
  K7R_EMU_TIMEOUT_SCALE: 'small',
  K7R_EMU_MAX_WAIT_MS: 'short',
  K7R_EMU_REPORT: 'out/report',
  K7R_EMU_IMAGE_OUT: 'out/image',
  K7R_EMU_LOG: '1',
  K7R_EMU_CONFIG: 'no-speaker.conf',
}
const preloaded = {
  LD_PRELOAD: process.env.K7R_EMULATED_SPEAKER,
  // A sanitized k7r-flash refuses a library preloaded before its runtime unless told otherwise.
  ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ?? ''}:verify_asan_link_order=0`,
}
const flash = [process.env.K7R_FLASH, ['image.bin']]
const UNTOUCHED = { status: 0, stderr: [], files: [] }

// One update of a 100-byte image, [command, args, env]: what of it a setting can change.
async function update([command, args, env]) {
  rmSync(out, { recursive: true, force: true })
  mkdirSync(out)
  const r = await runProgram(command, args, { env, cwd: dir, timeoutMs: 60000 })
  // Lines a sanitizer runtime writes on its own are left out.
  const stderr = r.stderr.toString().split('\n').filter((line) => line && !/^==\d+==/.test(line))
  return { status: r.status, stderr, files: readdirSync(out).sort() }
}

// What starts a program on the emulated speaker from the environment `base`, clear of the
// settings in it: the Node helper, and the shell one.
const SHELL_HELPER = new URL('../../scripts/desktop/emulated_speaker.sh', import.meta.url).pathname
const CLEARERS = {
  speakerEnvironment: (base) => [...flash, speakerEnvironment(base, preloaded)],
  'emulated_speaker.sh': (base) => [
    'bash',
    ['-c', 'source "$0" && exec env "${EMULATED_SPEAKER_CLEARED[@]}" "$@"', SHELL_HELPER, ...Object.entries(preloaded).map(([k, v]) => `${k}=${v}`), flash[0], ...flash[1]],
    base,
  ],
}

test('a value here for every setting of the list, and none for anything else', () => {
  assert.deepEqual(Object.keys(LEFT_OVER).sort(), [...EMULATOR_SETTINGS].sort())
})

test('each setting of the list reaches the stand-in when nothing clears it', async () => {
  for (const [name, value] of Object.entries(LEFT_OVER)) {
    const seen = await update([...flash, { ...speakerEnvironment(process.env, preloaded), [name]: value }])
    assert.notDeepEqual(seen, UNTOUCHED, `${name}=${value} changed nothing: the stand-in does not read it`)
  }
})

for (const [clearer, run] of Object.entries(CLEARERS)) {
  test(`no setting left in the environment leaks into a run (${clearer})`, async () => {
    assert.deepEqual(await update(run({ ...process.env, ...LEFT_OVER })), UNTOUCHED)
  })
}
