import { reactive } from 'vue'

// What the page's two visually hidden live regions say (App draws them). Each new screen is
// said once: through the polite status region, or through the alert region when it reports a
// failure the user must act on. Only the region in use holds text, so the other one never
// repeats an older screen.
export const announcement = reactive({ status: [], alert: [] })

export function announce(lines, { alert = false } = {}) {
  announcement.status = alert ? [] : lines
  announcement.alert = alert ? lines : []
}
