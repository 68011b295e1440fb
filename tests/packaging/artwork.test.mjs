// The committed artwork against what the pages and the executable expect.
//
//   node tests/packaging/artwork.test.mjs pictures   the page pictures in ui/public/images, as
//                                                    ui/art/pictures.txt lists them
//   node tests/packaging/artwork.test.mjs icons      the application icon files
//
// File headers are read here, so the main checks need no image library. With ImageMagick
// present it also compares pixels: each @2x picture shows the same as its 1x file, and the raw
// window icon matches the 256 px PNG.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawnSync } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { ROOT } from '../../scripts/desktop/packages.mjs'
import { PICTURES } from '../../ui/art/pictures.mjs'

const MAGICK = ['convert', 'compare', 'identify'].every((tool) => spawnSync('sh', ['-c', `command -v ${tool}`]).status === 0)
const noMagick = MAGICK ? false : 'ImageMagick not found'

// A PNG file's size, bit depth and colour type (2: RGB, 6: RGBA) from its header.
function pngHeader(file) {
  const bytes = readFileSync(file)
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG', `${file} is not a PNG file`)
  return `${bytes.readUInt32BE(16)}x${bytes.readUInt32BE(20)} depth ${bytes[24]} type ${bytes[25]}`
}
const expectPng = (file, width, height, type) => assert.equal(pngHeader(file), `${width}x${height} depth 8 type ${type}`, file)

// `two` scaled to half shows what `one` shows (root-mean-square error of the normalised
// channels under 0.03).
function assertSamePicture(one, two) {
  const geometry = execFileSync('identify', ['-format', '%wx%h!', one], { encoding: 'utf8' })
  const half = execFileSync('convert', [two, '-resize', geometry, 'png:-'], { maxBuffer: 64 << 20 })
  const r = spawnSync('compare', ['-metric', 'RMSE', one, 'png:-', 'null:'], { input: half, encoding: 'utf8' })
  const rmse = Number(r.stderr.match(/\(([0-9.e-]+)\)/)?.[1])
  assert.ok(rmse < 0.03, `${two} does not show the same picture as ${one} (RMSE ${r.stderr.trim()})`)
}

function assertSvg(file, width, height, colour) {
  const text = readFileSync(file, 'utf8')
  const rootTag = text.replaceAll('\n', ' ').match(/<svg([^>]*)>/)?.[1] ?? ''
  for (const attribute of [`width="${width}"`, `height="${height}"`, `viewBox="0 0 ${width} ${height}"`]) {
    assert.ok(rootTag.includes(attribute), `${file}: the root element lacks ${attribute}`)
  }
  assert.ok(text.toLowerCase().includes(colour.toLowerCase()), `${file} does not use the colour ${colour}`)
  // Nothing outside the file: no links to other files, pictures, fonts or styles.
  assert.doesNotMatch(text, /href="[^#]|url\([^#)]|<image|@import|<script|<foreignObject/, `${file} refers to something outside itself`)
}

function pictures() {
  const images = join(ROOT, 'ui/public/images')
  for (const { one, two, width, height, kind, colour } of PICTURES) {
    if (kind === 'svg') {
      test(`${one}: ${width} x ${height}, self-contained, in ${colour}`, () => assertSvg(join(images, one), width, height, colour))
      continue
    }
    const type = { opaque: 2, clear: 6 }[kind]
    test(`${one} and ${two}: ${width} x ${height} and twice that, ${kind === 'opaque' ? 'RGB' : 'RGBA'}`, () => {
      expectPng(join(images, one), width, height, type)
      expectPng(join(images, two), width * 2, height * 2, type)
    })
    test(`${two} shows the same picture as ${one}`, { skip: noMagick }, () => assertSamePicture(join(images, one), join(images, two)))
  }
}

function icons() {
  const dir = join(ROOT, 'packaging/icons')
  test('the icon PNG files: RGBA at 256, 128, 48, 32 and 24 px', () => {
    for (const size of [256, 128, 48, 32, 24]) expectPng(join(dir, `k7r-updater-${size}.png`), size, size, 6)
  })
  const rgba = join(dir, 'k7r-updater-256.rgba')
  test('the raw window icon is 256 x 256 x 4 bytes', () => {
    assert.equal(readFileSync(rgba).length, 256 * 256 * 4)
  })
  test('the raw window icon is the 256 px PNG', { skip: noMagick }, () => {
    const pixels = execFileSync('convert', [join(dir, 'k7r-updater-256.png'), '-depth', '8', 'RGBA:-'], { maxBuffer: 64 << 20 })
    assert.ok(pixels.equals(readFileSync(rgba)), `${rgba} is out of date: run packaging/icons/render.sh`)
  })
  // The icon directory: 4 entries of 256 (stored as 0), 48, 32 and 24 px, 1 plane, 32 bits.
  test('the Windows icon holds 256, 48, 32 and 24 px images of 32 bits', () => {
    const ico = readFileSync(join(ROOT, 'packaging/windows/k7r-updater.ico'))
    assert.deepEqual([ico.readUInt16LE(0), ico.readUInt16LE(2), ico.readUInt16LE(4)], [0, 1, 4], 'not an icon file with 4 images')
    const entries = [0, 1, 2, 3].map((i) => {
      const at = 6 + 16 * i
      return `${ico[at]}x${ico[at + 1]}/${ico.readUInt16LE(at + 4)}/${ico.readUInt16LE(at + 6)}`
    })
    assert.deepEqual(entries, ['0x0/1/32', '48x48/1/32', '32x32/1/32', '24x24/1/32'])
  })
}

const sets = { pictures, icons }
if (!sets[process.argv[2]]) {
  console.error('usage: artwork.test.mjs pictures|icons')
  process.exit(2)
}
sets[process.argv[2]]()
