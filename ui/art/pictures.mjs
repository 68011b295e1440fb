// The page pictures as pictures.txt lists them (the one list): for each, its drawing (null for
// a committed SVG file), its 1x file, its @2x file (null for an SVG file), the 1x size, its kind
// (opaque, clear or svg) and, for an SVG file, its colour.
import { readFileSync } from 'node:fs'

const LIST = new URL('./pictures.txt', import.meta.url)
const orNull = (field) => (field === '-' ? null : field)

export const PICTURES = readFileSync(LIST, 'utf8')
  .split('\n')
  .filter((line) => line.trim() && !line.startsWith('#'))
  .map((line) => {
    const [drawing, one, two, width, height, kind, colour = null] = line.trim().split(/\s+/)
    return { drawing: orNull(drawing), one, two: orNull(two), width: Number(width), height: Number(height), kind, colour }
  })

// Every file the pictures are, by name.
export const PICTURE_FILES = PICTURES.flatMap(({ one, two }) => (two ? [one, two] : [one]))
