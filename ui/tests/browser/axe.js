// axe-core's findings on the page as it stands, every impact, as { id, targets }. `exempt`
// leaves out the targets of colour-contrast findings that it matches; `skip` names rules not to
// run at all.
import { createRequire } from 'node:module'

const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js')

export async function axeFindings(page, { exempt = null, skip = [] } = {}) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: AXE })
  const rules = Object.fromEntries(skip.map((id) => [id, { enabled: false }]))
  const { violations } = await page.evaluate((rules) => window.axe.run(document, { resultTypes: ['violations'], rules }), rules)
  return violations
    .map((v) => ({
      id: v.id,
      targets: v.nodes.map((n) => n.target.join(' ')).filter((t) => !(exempt && v.id === 'color-contrast' && exempt.test(t))),
    }))
    .filter((v) => v.targets.length)
}
