import { vi } from 'vitest'

// A user's click on a button of the screen on show. Buttons take clicks once their screen
// has been shown for 500 ms, so the (fake) clock first moves on by that much.
export async function press(wrapper, selector) {
  await vi.advanceTimersByTimeAsync(500)
  await wrapper.find(selector).trigger('click', { detail: 1 })
}
