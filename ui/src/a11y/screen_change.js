import { nextTick, onMounted, watch } from 'vue'

// Every screen change, the first screen included, moves the focus to the new screen's `main`
// element (focusable, out of the tab order), which is named by the screen's title and described
// by its text: a screen reader says both once, as it says any newly focused element. Each
// screen's `main` is a new element, so a screen shown again (the same detection result once
// more) is said again. A stray Enter then acts on nothing, the next Tab reaches the screen's
// first control, and no button keeps the focus while its screen, and so perhaps its label,
// changes under it. `key` names the shown screen; a change of key is a new screen.
export function useScreenChange(key) {
  const show = async () => {
    await nextTick()
    document.querySelector('main.screen')?.focus({ preventScroll: true })
  }
  onMounted(show)
  watch(key, show, { flush: 'post' })
}

// When the page's window gains the focus with the focus on a screen, the screen takes it anew, so
// that assistive technology, which ignores focus in a window that is not active, says it: the
// main window is first shown after its page has already focused the welcome screen. Returns a
// function that stops this.
export function retellScreenOnWindowFocus() {
  const retell = () => {
    const main = document.querySelector('main.screen')
    if (main === null || document.activeElement !== main) return
    main.blur()
    main.focus({ preventScroll: true })
  }
  window.addEventListener('focus', retell)
  return () => window.removeEventListener('focus', retell)
}

// Tab and Shift+Tab go round the screen's controls and never leave the page: past the page's
// edges the focus would land on the window's own container, which assistive technology can
// only call an unnamed, greyed-out object. From the screen itself (its main element), Shift+Tab
// goes to the last control. Returns a function that stops this.
export function keepTabInPage() {
  const onKeyDown = (event) => {
    if (event.key !== 'Tab' || event.ctrlKey || event.altKey || event.metaKey) return
    const controls = [...document.querySelectorAll('button, a[href]')]
    if (controls.length === 0) {
      event.preventDefault()
      return
    }
    const at = controls.indexOf(document.activeElement)
    let to = null
    if (event.shiftKey && at <= 0) to = controls.at(-1)
    else if (!event.shiftKey && at === controls.length - 1) to = controls[0]
    if (to === null) return
    event.preventDefault()
    to.focus()
  }
  document.addEventListener('keydown', onKeyDown)
  return () => document.removeEventListener('keydown', onKeyDown)
}
