// The zip and the MSI for Windows users (scripts/package-windows.sh), from the programs of the
// windows-cross build: no release without the maker's image; a development build made twice
// gives the same bytes, and holds the files and the installer properties a user's machine needs.
//
//   node tests/packaging/windows_packages.test.mjs [WORK_DIR]   (default: build/package-windows)
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { runProgram } from '../../scripts/desktop/run_program.mjs'
import { ROOT, freshDir, msiListing, msiProperties, zipListing } from '../../scripts/desktop/packages.mjs'

const work = freshDir(process.argv[2] ?? join(ROOT, 'build/package-windows'))

// scripts/package-windows.sh ARGS: its status, the paths it printed (the zip's, the MSI's) and
// its standard error.
async function packageWindows(args) {
  const r = await runProgram(join(ROOT, 'scripts/package-windows.sh'), args, { timeoutMs: 900000 })
  return { status: r.status, paths: r.stdout.toString().split('\n').filter(Boolean), log: r.stderr.toString() }
}

test("no release without the maker's image", async () => {
  const r = await packageWindows(['--out', join(work, 'refused')])
  assert.notEqual(r.status, 0, 'package-windows.sh made a release without the maker\'s image')
  assert.deepEqual(r.paths, [])
})

let zip, msi
test('a development build made twice: the same zip and the same MSI, byte for byte', async () => {
  const first = await packageWindows(['--development', '--out', join(work, 'first')])
  assert.equal(first.status, 0, first.log)
  ;[zip, msi] = first.paths
  const again = await packageWindows(['--development', '--out', join(work, 'again')])
  assert.equal(again.status, 0, again.log)
  for (const [one, two] of [[zip, again.paths[0]], [msi, again.paths[1]]]) {
    assert.ok(readFileSync(one).equals(readFileSync(two)), `${one} and ${two} differ`)
  }
})

// Those of `files` that are not in `listing` under its folder (a pattern).
const missing = (listing, folder, files) =>
  files.filter((file) => !listing.some((path) => new RegExp(`^${folder}/${file.replaceAll('.', '\\.')}$`).test(path)))

test('the zip holds the flasher, the HID library, the README and the licences', () => {
  const files = ['k7r-flash.exe', 'hidapi.dll', 'README.txt', 'licences/k7r-updater.txt', 'licences/hidapi/LICENSE.txt']
  assert.deepEqual(missing(zipListing(zip), 'k7r-flash-[0-9.]*-windows-x64', files), [], zip)
})

test('the MSI installs the program, the loader, the flasher, the HID library and the licences', () => {
  const files = ['k7r-updater.exe', 'WebView2Loader.dll', 'k7r-flash.exe', 'hidapi.dll', 'licences/k7r-updater.txt', 'licences/hidapi/LICENSE.txt', 'licences/webview2/LICENSE.txt']
  assert.deepEqual(missing(msiListing(msi), 'K7R Updater', files), [], msi)
})

test('the MSI names the development build, its maker, and installs for every user', () => {
  const properties = msiProperties(msi)
  for (const [name, value] of [
    ['ProductName', 'K7R Updater (development build)'],
    ['Manufacturer', 'VELM Audio'],
    ['ALLUSERS', '1'],
  ]) {
    assert.equal(properties.get(name), value, name)
  }
})
