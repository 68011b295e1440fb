// The built bundle as the native side embeds it: every file is referred to,
// every reference resolves, and nothing is inlined as a data: URL.
import { readFileSync, readdirSync } from 'node:fs'
import { join, relative } from 'node:path'
import { expect, test } from '@playwright/test'
import { PICTURE_FILES } from '../../art/pictures.mjs'

const DIST = new URL('../../dist/', import.meta.url).pathname

function walk(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? walk(join(dir, entry.name)) : ['/' + relative(DIST, join(dir, entry.name))],
  )
}

const files = walk(DIST).sort()
const texts = Object.fromEntries(
  files.filter((path) => /\.(html|js|css)$/.test(path)).map((path) => [path, readFileSync(join(DIST, path), 'utf8')]),
)
const PAGES = ['/index.html', '/splashscreen.html']

test('pages, one script, one style sheet, fonts, licences and the pictures of ui/art/pictures.txt', () => {
  expect(files.filter((path) => path.endsWith('.html'))).toEqual(PAGES)
  expect(files.filter((path) => path.endsWith('.js'))).toHaveLength(1)
  expect(files.filter((path) => path.endsWith('.css'))).toHaveLength(1)
  expect(files.filter((path) => path.endsWith('.woff2'))).toHaveLength(6)
  const pictures = files.filter((path) => path.startsWith('/images/')).map((path) => path.slice(8))
  expect(pictures.sort()).toEqual([...PICTURE_FILES].sort())
})

test('every file is referred to and every reference resolves', () => {
  const all = Object.values(texts).join('\n')
  for (const path of files.filter((file) => !PAGES.includes(file))) {
    expect(all, `${path} is referred to`).toContain(path)
  }
  const referenced = new Set(all.match(/\/(?:assets|images)\/[\w.@-]+/g))
  for (const path of referenced) expect(files, `${path} exists`).toContain(path)
})

test('nothing is inlined as a data: URL', () => {
  for (const [path, text] of Object.entries(texts)) {
    expect(text, path).not.toMatch(/data:(?:image|font|application|text)\//)
  }
})

test('the splash page is self-contained and the main page holds its two elements in order', () => {
  const splash = texts['/splashscreen.html']
  expect(splash).not.toMatch(/<link|<script[^>]*\bsrc=/)
  expect(splash.match(/src="([^"]+)"/g)).toEqual(['src="/images/velm.svg"'])
  const index = texts['/index.html']
  expect(index.indexOf('id="prerendered-images"')).toBeGreaterThan(0)
  expect(index.indexOf('id="prerendered-images"')).toBeLessThan(index.indexOf('id="app"'))
})
