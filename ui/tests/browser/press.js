// A user's click on a button. Buttons take clicks once their screen has been shown for
// 500 ms; the page's clock (page.clock.install() before the page loads) moves on by that
// much first, so the check need not wait.
export async function press(page, locator) {
  await page.clock.fastForward(500)
  await locator.click()
}
