import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import App from '../../src/App.vue'
import InstructionsView from '../../src/views/InstructionsView.vue'
import DetectedDevicesView from '../../src/views/DetectedDevicesView.vue'
import UpdateView from '../../src/views/UpdateView.vue'
import { exitProcess, invoke, listen } from '../../src/bridge.js'
import { press } from './press.js'

vi.mock('../../src/bridge.js', () => ({ invoke: vi.fn(), exitProcess: vi.fn(), listen: vi.fn() }))

let wrapper
function mountApp() {
  wrapper = mount(App, { global: { plugins: [createPinia()] }, attachTo: document.body })
  return wrapper
}

const commands = (name) => invoke.mock.calls.filter(([sent]) => sent === name).length
const title = () => wrapper.find('.content-title, .result-title, .progress-title').text()

beforeEach(() => {
  vi.useFakeTimers()
  vi.mocked(invoke).mockReset().mockResolvedValue(null)
  vi.mocked(exitProcess).mockReset().mockReturnValue(new Promise(() => {}))
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('App actions', () => {
  it('shows the instructions at step 0 and loads the version into the header', async () => {
    invoke.mockImplementation((name) => (name === 'get_version' ? Promise.reject('boom') : Promise.resolve(null)))
    mountApp()
    expect(wrapper.findComponent(InstructionsView).props('startStep')).toBe(0)
    expect(wrapper.find('#version').text()).toBe('v')
    await flushPromises()
    expect(wrapper.find('#version').text()).toBe('v0.0.0')
  })

  it('a page that loads while an update runs shows its progress, then its result', async () => {
    let tell
    vi.mocked(listen).mockImplementation((event, handler) => {
      if (event === 'update-state') tell = (payload) => handler({ event, payload })
      return Promise.resolve(() => {})
    })
    mountApp()
    expect(title()).toBe('WELCOME TO THE K7R FIRMWARE UPDATER')
    tell({ status: 'running', progress: 64 })
    await flushPromises()
    expect(title()).toBe('UPDATING...')
    expect(wrapper.find('[role=progressbar]').attributes('aria-valuenow')).toBe('64')
    tell({ status: 'succeeded' })
    await vi.advanceTimersByTimeAsync(1000) // the full bar's second
    expect(title()).toBe('UPDATE SUCCESSFUL')
  })

  it('moves between views: next_view, previous_view to step 3, restart to step 1; unknown names are ignored', async () => {
    mountApp()
    const emitFrom = async (view, action) => {
      wrapper.findComponent(view).vm.$emit('action', action)
      await flushPromises()
    }
    await emitFrom(InstructionsView, 'next_view')
    expect(wrapper.findComponent(DetectedDevicesView).exists()).toBe(true)
    await emitFrom(DetectedDevicesView, 'something_else')
    expect(wrapper.findComponent(DetectedDevicesView).exists()).toBe(true)

    await emitFrom(DetectedDevicesView, 'previous_view')
    expect(wrapper.findComponent(InstructionsView).props('startStep')).toBe(3)
    expect(title()).toBe('START THE UPDATE')

    await emitFrom(InstructionsView, 'next_view')
    await emitFrom(DetectedDevicesView, 'next_view')
    expect(wrapper.findComponent(UpdateView).exists()).toBe(true)
    await emitFrom(UpdateView, 'restart')
    expect(wrapper.findComponent(InstructionsView).props('startStep')).toBe(1)
    expect(title()).toBe('CONNECT YOUR SPEAKER TO UPDATE FIRMWARE')
  })

  it('close logs and ends the process with exit code 0', async () => {
    mountApp()
    await press(wrapper, '#button_left') // CLOSE on step 0
    expect(console.log).toHaveBeenCalledWith('App is exiting...')
    expect(exitProcess).toHaveBeenCalledExactlyOnceWith(0)
  })

  // Replies that settle in the same tick all reach App before Vue has replaced the
  // instructions view; only the first of them may move the page on.
  it.each([
    [2, [['A', 'B'], ['A']], 'SPEAKER DETECTED'],
    [3, [['A'], [], ['A', 'B']], 'MULTIPLE SETS OF SPEAKERS DETECTED'],
  ])('%i overlapping detections settling in one tick switch the view once; the last list is shown', async (count, lists, expected) => {
    const replies = []
    invoke.mockImplementation((name) =>
      name === 'detect' ? new Promise((resolve) => replies.push(resolve)) : Promise.resolve(null),
    )
    mountApp()
    for (let i = 0; i < 3; i++) await press(wrapper, '#button_right')
    for (let i = 0; i < count; i++) await press(wrapper, '#button_right') // DETECT
    expect(commands('detect')).toBe(count)

    lists.forEach((list, i) => replies[i](list))
    await flushPromises()
    expect(wrapper.findComponent(DetectedDevicesView).exists()).toBe(true)
    expect(title()).toBe(expected)
  })

  it('a detection settling after the switch is dropped as an action but its list is shown', async () => {
    const replies = []
    invoke.mockImplementation((name) =>
      name === 'detect' ? new Promise((resolve) => replies.push(resolve)) : Promise.resolve(null),
    )
    mountApp()
    for (let i = 0; i < 3; i++) await press(wrapper, '#button_right')
    await press(wrapper, '#button_right') // DETECT
    await press(wrapper, '#button_right') // DETECT again while the first runs

    replies[0](['A', 'B'])
    await flushPromises()
    expect(wrapper.findComponent(DetectedDevicesView).exists()).toBe(true)
    expect(title()).toBe('MULTIPLE SETS OF SPEAKERS DETECTED')

    replies[1](['A'])
    await flushPromises()
    expect(wrapper.findComponent(DetectedDevicesView).exists()).toBe(true)
    expect(title()).toBe('SPEAKER DETECTED')
  })

  it('cancels every context-menu request', () => {
    mountApp()
    const event = new window.MouseEvent('contextmenu', { cancelable: true, bubbles: true })
    document.body.dispatchEvent(event)
    expect(event.defaultPrevented).toBe(true)
  })
})

describe('splash hand-over', () => {
  it('sends close_splashscreen once, 4000 ms after start, whatever the user does meanwhile', async () => {
    invoke.mockImplementation((name) => (name === 'close_splashscreen' ? Promise.reject('no window') : Promise.resolve([])))
    mountApp()
    await vi.advanceTimersByTimeAsync(1999)
    for (let i = 0; i < 4; i++) await press(wrapper, '#button_right') // 500 ms each
    expect(commands('close_splashscreen')).toBe(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(commands('close_splashscreen')).toBe(1)
    await vi.advanceTimersByTimeAsync(60_000)
    expect(commands('close_splashscreen')).toBe(1)
    expect(wrapper.findComponent(DetectedDevicesView).exists()).toBe(true)
  })
})

describe('display-scale watcher', () => {
  let queries
  let ratio

  beforeEach(() => {
    queries = []
    ratio = 1
    vi.spyOn(window, 'devicePixelRatio', 'get').mockImplementation(() => ratio)
    vi.spyOn(window, 'matchMedia').mockImplementation((media) => {
      const listeners = new Set()
      const query = {
        media,
        listeners,
        addEventListener: (type, fn) => type === 'change' && listeners.add(fn),
        removeEventListener: (type, fn) => type === 'change' && listeners.delete(fn),
        fire: () => [...listeners].forEach((fn) => fn({ matches: false, media })),
      }
      queries.push(query)
      return query
    })
  })

  const userAgent = (text) => vi.spyOn(window.navigator, 'userAgent', 'get').mockReturnValue(text)
  const listening = () => queries.filter((query) => query.listeners.size > 0)

  it('on Windows sends one command per scale change and re-arms for the new ratio', async () => {
    userAgent('Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36')
    mountApp()
    expect(listening().map((query) => query.media)).toEqual(['(resolution: 1dppx)'])

    ratio = 1.5
    queries[0].fire()
    await flushPromises()
    expect(commands('on_device_pixel_ratio_changed')).toBe(1)
    expect(console.log).toHaveBeenCalledWith('Device pixel ratio changed')
    expect(listening().map((query) => query.media)).toEqual(['(resolution: 1.5dppx)'])

    ratio = 1
    invoke.mockRejectedValueOnce('Window resize failed: gone')
    listening()[0].fire()
    await flushPromises()
    expect(commands('on_device_pixel_ratio_changed')).toBe(2)
    expect(console.error).toHaveBeenCalledWith('Error on device pixel ratio change', 'Window resize failed: gone')
    expect(listening().map((query) => query.media)).toEqual(['(resolution: 1dppx)'])
  })

  it('is never armed without "Win" in the user agent', () => {
    userAgent('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15')
    mountApp()
    expect(window.matchMedia).not.toHaveBeenCalled()
  })
})
