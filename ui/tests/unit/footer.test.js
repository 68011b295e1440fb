import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import ScreenFooter from '../../src/components/ScreenFooter.vue'
import DetectedDevicesView from '../../src/views/DetectedDevicesView.vue'
import { ButtonContent } from '../../src/screens.js'
import { invoke } from '../../src/bridge.js'
import { useDeviceStore } from '../../src/stores/device.js'

vi.mock('../../src/bridge.js', () => ({ invoke: vi.fn(), exitProcess: vi.fn(), listen: vi.fn() }))

const buttons = (left, right) => ({ left: new ButtonContent(left, left), right: new ButtonContent(right, right) })
const pressed = (wrapper) => (wrapper.emitted('press') ?? []).map(([action]) => action)

beforeEach(() => {
  vi.useFakeTimers()
  setActivePinia(createPinia())
  vi.mocked(invoke).mockReset()
  vi.spyOn(console, 'log').mockImplementation(() => {})
})

afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

// A click's detail counts the clicks of a multiple click: 1 for a single click, 2 for the
// second click of a double-click; keyboard activation (Enter, Space) has 0.
describe('ScreenFooter: only a deliberate click acts', () => {
  it.each([
    ['a single click once the screen has been shown for 500 ms', 500, 1, ['go']],
    ['keyboard activation at 500 ms', 500, 0, ['go']],
    ['a single click at 499 ms', 499, 1, []],
    ['keyboard activation at 499 ms', 499, 0, []],
    ['the second click of a double-click, long after', 10_000, 2, []],
    ['the third click of a triple click', 10_000, 3, []],
  ])('%s', async (_, shownMs, detail, expected) => {
    const wrapper = mount(ScreenFooter, { props: { buttons: buttons('back', 'go') } })
    await vi.advanceTimersByTimeAsync(shownMs)
    await wrapper.find('#button_right').trigger('click', { detail })
    expect(pressed(wrapper)).toEqual(expected)
  })

  it('a new set of buttons (the screen changed under the pointer) ignores clicks for 500 ms', async () => {
    const wrapper = mount(ScreenFooter, { props: { buttons: buttons('back', 'detect') } })
    await vi.advanceTimersByTimeAsync(2000)
    await wrapper.setProps({ buttons: buttons('back', 'update') })
    await wrapper.find('#button_right').trigger('click', { detail: 1 })
    await vi.advanceTimersByTimeAsync(499)
    await wrapper.find('#button_left').trigger('click', { detail: 1 })
    expect(pressed(wrapper)).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    await wrapper.find('#button_right').trigger('click', { detail: 1 })
    expect(pressed(wrapper)).toEqual(['update'])
  })

  it('the same buttons given again keep counting from when they appeared', async () => {
    const same = buttons('back', 'go')
    const wrapper = mount(ScreenFooter, { props: { buttons: same } })
    await vi.advanceTimersByTimeAsync(300)
    await wrapper.setProps({ buttons: same })
    await vi.advanceTimersByTimeAsync(200)
    await wrapper.find('#button_right').trigger('click', { detail: 1 })
    expect(pressed(wrapper)).toEqual(['go'])
  })

  it('a held Enter key activates once: its repeats are cancelled, the first press is not', async () => {
    const wrapper = mount(ScreenFooter, { props: { buttons: buttons('back', 'go') } })
    const keydown = (repeat) => {
      const event = new window.KeyboardEvent('keydown', { key: 'Enter', repeat, cancelable: true, bubbles: true })
      wrapper.find('#button_right').element.dispatchEvent(event)
      return event.defaultPrevented
    }
    expect([keydown(false), keydown(true), keydown(true)]).toEqual([false, true, true])
  })
})

describe('several speakers: DETECT turns into UPDATE in place', () => {
  const name = 'VELM Audio K7R Speaker'

  it('a double-click on DETECT whose detection settles in between never starts the update', async () => {
    const device = useDeviceStore()
    device.devices = [name, name]
    invoke.mockImplementation((command) => Promise.resolve(command === 'detect' ? [name] : null))
    const wrapper = mount(DetectedDevicesView)
    await vi.advanceTimersByTimeAsync(500)

    // UPDATE is a new element in DETECT's place: each click goes to the button shown then.
    const right = () => wrapper.find('#button_right')
    await right().trigger('click', { detail: 1 }) // DETECT
    await flushPromises()
    expect(right().text()).toBe('UPDATE')
    await right().trigger('click', { detail: 2 }) // the double-click's second click
    await vi.advanceTimersByTimeAsync(250)
    await right().trigger('click', { detail: 1 }) // or a quick second single click
    expect(invoke.mock.calls).toEqual([['detect']])
    expect(wrapper.emitted('action')).toBeUndefined()

    await vi.advanceTimersByTimeAsync(250)
    await right().trigger('click', { detail: 1 })
    expect(invoke.mock.calls).toEqual([['detect'], ['update']])
    expect(wrapper.emitted('action')).toEqual([['next_view']])
  })
})
