// The program's facts as app/program_facts.env writes them once (NAME=value a line, a value with
// spaces in double quotes), for the drivers and tests that need one: the product name, the
// firmware image's place, the window sizes.
import { readFileSync } from 'node:fs'

const FACTS = new URL('../../app/program_facts.env', import.meta.url)

export function programFact(name) {
  const value = readFileSync(FACTS, 'utf8').match(new RegExp(`^${name}=(.*)$`, 'm'))
  if (!value) throw new Error(`app/program_facts.env gives no ${name}`)
  return value[1].replace(/^"(.*)"$/, '$1')
}
