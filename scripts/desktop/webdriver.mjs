// A small W3C WebDriver client over Node's fetch: just what driving our own pages needs.
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'

export class WebDriverError extends Error {}

export class Session {
  constructor(base, id) {
    this.base = base
    this.id = id
  }

  static async create(base, capabilities, timeoutMs = 60000) {
    const value = await request(base, 'POST', '/session', { capabilities: { alwaysMatch: capabilities } }, timeoutMs)
    return new Session(base, value.sessionId)
  }

  command(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body)
  }

  async delete() {
    try {
      await this.command('DELETE', '')
    } catch {
      // The program may have ended the session itself (exit).
    }
  }

  async find(css) {
    const value = await this.command('POST', '/element', { using: 'css selector', value: css })
    return value[ELEMENT]
  }

  async findAll(css) {
    const value = await this.command('POST', '/elements', { using: 'css selector', value: css })
    return value.map((e) => e[ELEMENT])
  }

  click(element) {
    return this.command('POST', `/element/${element}/click`, {})
  }

  text(element) {
    return this.command('GET', `/element/${element}/text`)
  }

  execute(script, args = []) {
    return this.command('POST', '/execute/sync', { script, args })
  }

  executeAsync(script, args = []) {
    return this.command('POST', '/execute/async', { script, args })
  }

  async screenshot() {
    return Buffer.from(await this.command('GET', '/screenshot'), 'base64')
  }
}

async function request(base, method, path, body, timeoutMs = 30000) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  })
  const json = await response.json()
  if (!response.ok || (json.value && json.value.error)) {
    const v = json.value || {}
    throw new WebDriverError(`${method} ${path}: ${v.error} ${v.message || ''}`)
  }
  return json.value
}
