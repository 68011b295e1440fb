// Walks the whole guided update in the real program on the emulated speaker, under its own
// X display, and saves a screenshot of every screen. Used by scripts/demo.sh when no display is
// at hand. Usage: node scripts/demo-walkthrough.mjs PROGRAM EMULATOR FIRMWARE SHOTS_DIR
import { readFileSync } from 'node:fs'
import { Updater, SPLASH_SIZE, waitFor, sleep } from './desktop/updater_screens.mjs'

const [program, emulator, firmware, shots] = process.argv.slice(2)
const h = new Updater({ program, emulator, shots })
let shot = 0

async function screen(title, name, timeoutMs) {
  await h.screen(title, timeoutMs)
  const file = `${String(++shot).padStart(2, '0')}-${name}`
  await h.shot(file, (await h.mainWindow()).id)
  console.log(`  ${title.padEnd(42)} ${shots}/${file}.png`)
}

try {
  await h.setUp()
  await h.start()
  const splash = await waitFor('the splash window', () => h.windowOfSize(SPLASH_SIZE.width, SPLASH_SIZE.height))
  await sleep(1500) // the splash page fades in over its first seconds
  await h.shot('00-splash', splash.id)
  console.log(`  ${'(splash window)'.padEnd(42)} ${shots}/00-splash.png`)
  await waitFor('the main window', () => h.output().includes('Closing splashscreen and showing main window'), 20000)
  await h.mainWindow()
  await waitFor('the splash window to go', async () => (await h.windowOfSize(SPLASH_SIZE.width, SPLASH_SIZE.height)) === null)
  await screen('WELCOME TO THE K7R FIRMWARE UPDATER', 'welcome')
  for (const [title, name] of [
    ['CONNECT YOUR SPEAKER TO UPDATE FIRMWARE', 'connect'],
    ['ENTER FIRMWARE MODE', 'firmware-mode'],
    ['START THE UPDATE', 'start'],
  ]) {
    await h.click('NEXT')
    await screen(title, name)
  }
  h.speaker({ devices: 'none' })
  await h.click('DETECT')
  await screen('NO SPEAKER DETECTED', 'no-speaker')
  await h.click('START AGAIN')
  await h.screen('CONNECT YOUR SPEAKER TO UPDATE FIRMWARE')
  await h.toStartStep()
  h.speaker({ devices: 'speaker;speaker' })
  await h.click('DETECT')
  await screen('MULTIPLE SETS OF SPEAKERS DETECTED', 'multiple-speakers')
  h.speaker({ devices: 'speaker', delayMs: 2 })
  await h.click('DETECT')
  await screen('SPEAKER DETECTED', 'one-speaker')
  await h.click('UPDATE')
  await screen('UPDATING...', 'progress')
  await screen('UPDATE SUCCESSFUL', 'success', 60000)
  const received = h.received()
  const ok = received && received.equals(readFileSync(firmware))
  const lines = h.output().filter((l) => /^(Setting|Closing|Wrote|Checksum)/.test(l))
  console.log('\nThe program wrote (first and last lines):')
  for (const l of [...lines.slice(0, 5), '...', ...lines.slice(-2)]) console.log(`  ${l}`)
  console.log(`\nThe emulated speaker ${ok ? 'holds exactly the firmware image' : 'did NOT receive the image'}.`)
  await h.click('UPDATE ANOTHER SPEAKER')
  await h.screen('CONNECT YOUR SPEAKER TO UPDATE FIRMWARE')
  await h.toStartStep()
  await h.detectOneSpeaker()
  h.speaker({ devices: 'speaker', faults: 'timeout@100' })
  await h.click('UPDATE')
  console.log('\nNow a speaker that stops answering (the update gives up after 5 s):')
  await screen('SOMETHING WENT WRONG...', 'failure', 30000)
  await h.click('CLOSE').catch(() => {})
  await waitFor('the program to end', () => h.exitStatus() !== null)
  console.log(`\nCLOSE ended the program with exit status ${h.exitStatus()}.`)
  process.exitCode = ok && h.exitStatus() === 0 ? 0 : 1
} catch (e) {
  console.error(`The walk-through stopped: ${e.message}`)
  process.exitCode = 1
} finally {
  await h.tearDown()
}
