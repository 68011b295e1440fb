import { nextTick, onMounted, watch } from 'vue'
import { announce } from './announcer.js'

// A fragment of markup as the text a screen reader would say (line breaks drop out).
export function plainText(markup) {
  const template = document.createElement('template')
  template.innerHTML = markup
  return template.content.textContent.replace(/\s+/g, ' ').trim()
}

// Every screen change, the first screen included: the new screen's title and text are
// announced once, and the focus moves to its heading (focusable, out of the tab order). A
// stray Enter then acts on nothing, the next Tab reaches the screen's first control, and no
// button keeps the focus while its screen, and so perhaps its label, changes under it.
// `describe` gives the shown screen as { key, lines, alert }; a change of key is a new screen.
export function useScreenChange(describe) {
  const show = async (screen) => {
    await nextTick()
    announce(screen.lines, { alert: screen.alert })
    document.querySelector('.screen-heading')?.focus({ preventScroll: true })
  }
  onMounted(() => show(describe()))
  watch(
    () => describe().key,
    () => show(describe()),
    { flush: 'post' },
  )
}
