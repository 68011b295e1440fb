// What the engine actually drew: a screenshot of part of the page, decoded here, and the
// colours a contrast theme gives the page's system colour names.
import { inflateSync } from 'node:zlib'

// Decodes the PNG files the engine writes for a screenshot: 8 bits a channel, RGB or RGBA,
// not interlaced. Returns the pixels as [r, g, b] rows.
export function decodePng(png) {
  let offset = 8
  let width = 0
  let height = 0
  let channels = 0
  const data = []
  while (offset < png.length) {
    const length = png.readUInt32BE(offset)
    const type = png.toString('latin1', offset + 4, offset + 8)
    const body = png.subarray(offset + 8, offset + 8 + length)
    if (type === 'IHDR') {
      width = body.readUInt32BE(0)
      height = body.readUInt32BE(4)
      const [depth, colourType, , , interlace] = body.subarray(8)
      if (depth !== 8 || interlace !== 0 || (colourType !== 2 && colourType !== 6)) {
        throw new Error(`unexpected PNG: depth ${depth}, colour type ${colourType}, interlace ${interlace}`)
      }
      channels = colourType === 6 ? 4 : 3
    } else if (type === 'IDAT') {
      data.push(body)
    }
    offset += 12 + length
  }
  const raw = inflateSync(Buffer.concat(data))
  const stride = width * channels
  const rows = []
  let previous = new Uint8Array(stride)
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)]
    const line = Uint8Array.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)))
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? line[i - channels] : 0
      const b = previous[i]
      const c = i >= channels ? previous[i - channels] : 0
      let add = 0
      if (filter === 1) add = a
      else if (filter === 2) add = b
      else if (filter === 3) add = (a + b) >> 1
      else if (filter === 4) {
        const p = a + b - c
        const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)]
        add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c
      }
      line[i] = (line[i] + add) & 0xff
    }
    const row = []
    for (let x = 0; x < width; x++) row.push([line[x * channels], line[x * channels + 1], line[x * channels + 2]])
    rows.push(row)
    previous = line
  }
  return rows
}

// The pixels of a rectangle of the page (CSS pixels at display scale 1), as [r, g, b] rows.
export async function grab(page, { x, y, width, height }) {
  const clip = { x: Math.floor(x), y: Math.floor(y), width: Math.ceil(width), height: Math.ceil(height) }
  return decodePng(await page.screenshot({ clip }))
}

export function distance(p, q) {
  return Math.hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2])
}

// The colours the page's system colour names stand for, as drawn on the page's background
// (a contrast theme's Highlight may be translucent), and the page's own background.
export function colours(page, names) {
  return page.evaluate((names) => {
    const parse = (text) => {
      const [r, g, b, a = 1] = text.match(/[\d.]+/g).map(Number)
      return { rgb: [r, g, b], a }
    }
    const probe = document.createElement('div')
    document.body.append(probe)
    const read = (value) => {
      probe.style.backgroundColor = value
      return parse(getComputedStyle(probe).backgroundColor)
    }
    const page = parse(getComputedStyle(document.body).backgroundColor).rgb
    const result = { background: page }
    for (const name of names) {
      const { rgb, a } = read(name)
      result[name] = rgb.map((channel, i) => Math.round(a * channel + (1 - a) * page[i]))
    }
    probe.remove()
    return result
  }, names)
}

// A button's look around its edges: `border` is how many pixels of its outer three pixels
// stand out from the page's background, per pixel of the box's perimeter; `halo` how many
// pixels within four pixels above and below it do (a focus outline), per pixel of its width:
// about the thickness of each. The halo leaves out the sides, where the other button's outline
// may reach. `haloPixels` are the colours of the halo.
export async function edges(page, locator, background) {
  const box = await locator.boundingBox()
  const margin = 4
  const x = Math.round(box.x)
  const y = Math.round(box.y)
  const width = Math.round(box.width)
  const height = Math.round(box.height)
  const rows = await grab(page, { x: x - margin, y: y - margin, width: width + 2 * margin, height: height + 2 * margin })
  let border = 0
  const haloPixels = []
  rows.forEach((row, j) =>
    row.forEach((pixel, i) => {
      if (distance(pixel, background) < 60) return
      const [bx, by] = [i - margin, j - margin]
      if (bx < 0 || bx >= width) return
      if (by < 0 || by >= height) haloPixels.push(pixel)
      else if (Math.min(bx, by, width - 1 - bx, height - 1 - by) < 3) border += 1
    }),
  )
  return { border: border / (2 * (width + height)), halo: haloPixels.length / (2 * width), haloPixels }
}

// Whether every picture drawn through a mask (its own shape, under forced colours) shows: the
// style fetches the shape on its own, after the picture, and nothing in the page tells when it
// has come (the checks' fake clock hides the page's resource timing), so its pixels are looked at.
export async function masksDrawn(page) {
  const { background } = await colours(page, [])
  const boxes = await page.evaluate(() =>
    [...document.querySelectorAll('*')]
      .filter((element) => getComputedStyle(element).maskImage !== 'none')
      .map((element) => element.getBoundingClientRect().toJSON()),
  )
  for (const box of boxes) {
    const rows = await grab(page, box)
    if (!rows.flat().some((pixel) => distance(pixel, background) > 60)) return false
  }
  return true
}
