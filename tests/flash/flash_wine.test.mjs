// The flasher's cases (flasher_cases.mjs) on k7r-flash.exe under Wine, in the build's prefix:
// beside the emulated speaker's hidapi.dll, and beside the real one, as a user would place them.
// Environment: K7R_WINE_PREFIX, K7R_FLASH (the program), K7R_EMULATED_SPEAKER and K7R_HIDAPI
// (the two hidapi.dll).
import { copyFileSync, mkdirSync } from 'node:fs'
import { join } from 'node:path'
import { after, before } from 'node:test'
import { Wine } from '../../scripts/desktop/wine.mjs'
import { flasherTests } from './flasher_cases.mjs'

const wine = Wine.shared(process.env.K7R_WINE_PREFIX)
// The cases run side by side.
before(() => wine.keepServer())
after(() => wine.end())

let dir
flasherTests({
  name: 'wine',
  setUp(work) {
    dir = work
    for (const [speaker, dll] of [['emulated', process.env.K7R_EMULATED_SPEAKER], ['real', process.env.K7R_HIDAPI]]) {
      mkdirSync(join(dir, speaker))
      copyFileSync(process.env.K7R_FLASH, join(dir, speaker, 'k7r-flash.exe'))
      copyFileSync(dll, join(dir, speaker, 'hidapi.dll'))
    }
  },
  // Non-ASCII names reach Wine in UTF-8.
  start(args, { env = {}, stdout, speaker = 'emulated' } = {}) {
    return wine.start(join(dir, speaker, 'k7r-flash.exe'), args, {
      env: { LC_ALL: 'C.UTF-8', K7R_EMU_TIMEOUT_SCALE: '0.002', ...env },
      cwd: dir,
      stdout,
      timeoutMs: 120000,
    })
  },
})
