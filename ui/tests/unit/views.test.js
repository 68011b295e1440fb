import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import InstructionsView from '../../src/views/InstructionsView.vue'
import DetectedDevicesView from '../../src/views/DetectedDevicesView.vue'
import UpdateView from '../../src/views/UpdateView.vue'
import { invoke } from '../../src/bridge.js'
import { press } from './press.js'
import { UpdateStatus, useDeviceStore } from '../../src/stores/device.js'

vi.mock('../../src/bridge.js', () => ({ invoke: vi.fn(), exitProcess: vi.fn(), listen: vi.fn() }))

let pinia
beforeEach(() => {
  vi.useFakeTimers()
  pinia = createPinia()
  setActivePinia(pinia)
  vi.mocked(invoke).mockReset().mockResolvedValue(null)
  vi.spyOn(console, 'log').mockImplementation(() => {})
})

afterEach(() => {
  vi.useRealTimers()
})

const mountView = (view, props = {}) => mount(view, { props, global: { plugins: [pinia] } })

// What a screen shows, in a form that is easy to compare.
function screen(wrapper) {
  const text = (selector) => (wrapper.find(selector).exists() ? wrapper.find(selector).text() : null)
  return {
    title: text('.content-title, .result-title, .progress-title'),
    left: text('#button_left'),
    right: text('#button_right'),
    picture: wrapper.find('img.screen-image').exists() ? wrapper.find('img.screen-image').attributes('src') : null,
  }
}

describe('InstructionsView', () => {
  it('steps forward through the four steps; only step 0 has the change log', async () => {
    const wrapper = mountView(InstructionsView)
    expect(console.log).toHaveBeenCalledWith('InstructionsView activated, startStep:', 0)
    const seen = []
    for (let step = 0; step < 4; step++) {
      seen.push({ ...screen(wrapper), changelog: wrapper.find('.content-changelog').exists() })
      if (step < 3) await press(wrapper, '#button_right')
    }
    expect(seen).toEqual([
      { title: 'WELCOME TO THE K7R FIRMWARE UPDATER', left: 'CLOSE', right: 'NEXT', picture: '/images/K7R_WELCOME.png', changelog: true },
      { title: 'CONNECT YOUR SPEAKER TO UPDATE FIRMWARE', left: 'BACK', right: 'NEXT', picture: '/images/K7R_USB_C.png', changelog: false },
      { title: 'ENTER FIRMWARE MODE', left: 'BACK', right: 'NEXT', picture: '/images/K7R_ENTER_FW_MODE.png', changelog: false },
      { title: 'START THE UPDATE', left: 'BACK', right: 'DETECT', picture: '/images/K7R_FW_MODE.png', changelog: false },
    ])
  })

  it('draws the welcome body and change log as text, with the arrow before the version', () => {
    const wrapper = mountView(InstructionsView)
    expect(wrapper.find('.content-body').text()).toMatch(/firmware version \u2192 1\.7$/)
    const changelog = wrapper.find('.content-changelog')
    expect(changelog.find('div').text()).toBe('Change log:')
    expect(changelog.findAll('li').map((item) => item.text())).toEqual([
      'Auto stand-by mode can be disabled via front panel knob',
      'Improved behavior with very low signal levels',
    ])
    const picture = wrapper.find('img.screen-image')
    expect(picture.attributes()).toMatchObject({
      srcset: '/images/K7R_WELCOME@2x.png 2x',
      width: '284',
      height: '312',
      alt: 'K7R Speaker',
    })
  })

  it('opens at startStep, and BACK steps back from there', async () => {
    const wrapper = mountView(InstructionsView, { startStep: 3 })
    expect(console.log).toHaveBeenCalledWith('InstructionsView activated, startStep:', 3)
    expect(screen(wrapper).title).toBe('START THE UPDATE')
    await press(wrapper, '#button_left')
    expect(screen(wrapper).title).toBe('ENTER FIRMWARE MODE')
  })

  it('CLOSE on step 0 raises close', async () => {
    const wrapper = mountView(InstructionsView)
    await press(wrapper, '#button_left')
    expect(wrapper.emitted('action')).toEqual([['close']])
  })

  it.each([
    ['finds a speaker', () => Promise.resolve(['VELM Audio K7R Speaker']), ['VELM Audio K7R Speaker']],
    ['fails', () => Promise.reject('No device found'), []],
  ])('DETECT raises next_view only once the detection settles, also when it %s', async (_, reply, devices) => {
    let answer
    invoke.mockImplementation(() => new Promise((resolve) => (answer = resolve)))
    const wrapper = mountView(InstructionsView, { startStep: 3 })
    await press(wrapper, '#button_right')
    expect(invoke).toHaveBeenCalledWith('detect')
    expect(wrapper.find('#button_right').text()).toBe('DETECT') // unchanged while it runs
    expect(wrapper.emitted('action')).toBeUndefined()
    answer(reply())
    await flushPromises()
    expect(wrapper.emitted('action')).toEqual([['next_view']])
    expect(useDeviceStore().devices).toEqual(devices)
  })
})

describe('DetectedDevicesView', () => {
  const name = 'VELM Audio K7R Speaker'

  it.each([
    [[], { title: 'NO SPEAKER DETECTED', left: 'CLOSE', right: 'START AGAIN', picture: '/images/K7R_no_speaker.png' }, '/images/K7R_NO_SPEAKER@2x.png 2x'],
    [[name], { title: 'SPEAKER DETECTED', left: 'BACK', right: 'UPDATE', picture: '/images/K7R_START_UPDATE.png' }, '/images/K7R_START_UPDATE@2x.png 2x'],
    [[name, name], { title: 'MULTIPLE SETS OF SPEAKERS DETECTED', left: 'BACK', right: 'DETECT', picture: '/images/K7R_multiple_speakers.png' }, '/images/K7R_MULTIPLE_SPEAKERS@2x.png 2x'],
    [[name, name, name], { title: 'MULTIPLE SETS OF SPEAKERS DETECTED', left: 'BACK', right: 'DETECT', picture: '/images/K7R_multiple_speakers.png' }, '/images/K7R_MULTIPLE_SPEAKERS@2x.png 2x'],
  ])('with %j shows its variant, and a device line only for one speaker', (devices, expected, srcset) => {
    useDeviceStore().devices = devices
    const wrapper = mountView(DetectedDevicesView)
    expect(screen(wrapper)).toEqual(expected)
    expect(wrapper.find('img.screen-image').attributes('srcset')).toBe(srcset)
    const lines = wrapper.findAll('.content-device').map((line) => line.text())
    expect(lines).toEqual(devices.length === 1 ? [`\u2192 ${name}`] : [])
    expect(wrapper.find('.content-changelog').exists()).toBe(false)
  })

  it('draws the several-speakers body as markup: two line breaks, no visible tags', () => {
    useDeviceStore().devices = [name, name]
    const body = mountView(DetectedDevicesView).find('.content-body')
    expect(body.findAll('br')).toHaveLength(2)
    expect(body.text()).not.toContain('<')
    expect(body.text()).toMatch(/^Only one set of speakers can be updated at a time\.\s*Please disconnect/)
  })

  it('draws a device name holding markup characters as text', () => {
    const hostile = '<img src=x onerror="alert(1)"><b>Speaker</b> & co'
    useDeviceStore().devices = [hostile]
    const line = mountView(DetectedDevicesView).find('.content-device')
    expect(line.text()).toBe(`\u2192 ${hostile}`)
    expect(line.find('img').exists()).toBe(false)
    expect(line.find('b').exists()).toBe(false)
  })

  it.each([
    [[], '#button_left', 'close'],
    [[], '#button_right', 'restart'],
    [[name], '#button_left', 'previous_view'],
    [[name, name], '#button_left', 'previous_view'],
  ])('with %j, %s raises %s', async (devices, button, action) => {
    useDeviceStore().devices = devices
    const wrapper = mountView(DetectedDevicesView)
    await press(wrapper, button)
    expect(wrapper.emitted('action')).toEqual([[action]])
    expect(invoke).not.toHaveBeenCalled()
  })

  it('DETECT stays on the view and follows the new list in place', async () => {
    const device = useDeviceStore()
    device.devices = [name, name]
    invoke.mockResolvedValueOnce([name]).mockResolvedValueOnce([])
    const wrapper = mountView(DetectedDevicesView)
    await press(wrapper, '#button_right')
    await flushPromises()
    expect(screen(wrapper).title).toBe('SPEAKER DETECTED')
    expect(wrapper.find('.content-device').text()).toBe(`\u2192 ${name}`)
    device.devices = [name, name]
    await flushPromises()
    await press(wrapper, '#button_right')
    await flushPromises()
    expect(screen(wrapper).title).toBe('NO SPEAKER DETECTED')
    expect(wrapper.emitted('action')).toBeUndefined()
  })

  it('UPDATE starts the update and raises next_view at once, without waiting', async () => {
    const device = useDeviceStore()
    device.devices = [name]
    invoke.mockReturnValue(new Promise(() => {}))
    const wrapper = mountView(DetectedDevicesView)
    await press(wrapper, '#button_right')
    expect(invoke).toHaveBeenCalledExactlyOnceWith('update')
    expect(device.updateStatus).toBe(UpdateStatus.InProgress)
    expect(wrapper.emitted('action')).toEqual([['next_view']])
  })
})

describe('UpdateView', () => {
  it("paces the bar's animations at 15 frames a second where the engine can, others untouched", async () => {
    // WebKit's animations take a frame rate (the shell enables it); other engines' do not.
    const paced = { frameRate: null }
    const plain = {}
    const getAnimations = vi.fn(() => [paced, plain])
    const had = Object.getOwnPropertyDescriptor(Element.prototype, 'getAnimations')
    Element.prototype.getAnimations = getAnimations
    try {
      const device = useDeviceStore()
      device.updateStatus = UpdateStatus.InProgress
      const wrapper = mountView(UpdateView)
      await wrapper.find('.loader').trigger('animationstart')
      expect(getAnimations).toHaveBeenCalledWith({ subtree: true })
      expect(getAnimations.mock.contexts[0]).toBe(wrapper.find('.loader').element)
      expect(paced.frameRate).toBe(15)
      expect(plain).toEqual({})
    } finally {
      if (had) Object.defineProperty(Element.prototype, 'getAnimations', had)
      else delete Element.prototype.getAnimations
    }
  })

  it('shows the progress screen with no button, then the result when the status changes', async () => {
    const device = useDeviceStore()
    device.updateStatus = UpdateStatus.InProgress
    const wrapper = mountView(UpdateView)
    expect(screen(wrapper)).toEqual({ title: 'UPDATING...', left: null, right: null, picture: null })
    expect(wrapper.find('.progress-body').text()).toBe('Please wait while your speakers are updated.')
    expect(wrapper.find('.loader').exists()).toBe(true)
    expect(wrapper.findAll('button')).toHaveLength(0)
    expect(wrapper.find('.footer-logo img').exists()).toBe(true)

    device.updateStatus = UpdateStatus.Successful
    await vi.advanceTimersByTimeAsync(1000)
    expect(screen(wrapper).title).toBe('UPDATE SUCCESSFUL')
    expect(wrapper.find('.loader').exists()).toBe(false)
  })

  // The bar's last value must be there to be said before the bar goes: a success shows it full
  // for a second first (whatever the last progress event said), a failure goes at once.
  it.each([
    ['success after the event of 100', 1000, 100, UpdateStatus.Successful, 'UPDATE SUCCESSFUL'],
    ['success, the event of 100 missed', 1000, 41, UpdateStatus.Successful, 'UPDATE SUCCESSFUL'],
    ['failure', 0, 41, UpdateStatus.Failed, 'SOMETHING WENT WRONG...'],
  ])('%s: the bar full for %i ms, then the result', async (_, fullMs, last, result, title) => {
    const device = useDeviceStore()
    device.updateStatus = UpdateStatus.InProgress
    device.progress = last
    const wrapper = mountView(UpdateView)
    const main = wrapper.find('main').element
    device.updateStatus = result
    await flushPromises()
    if (fullMs > 0) {
      const bar = wrapper.find('.loader')
      expect(bar.attributes('aria-valuenow')).toBe('100')
      expect(bar.attributes('style')).toContain('--progress: 100%')
      await vi.advanceTimersByTimeAsync(fullMs - 1)
      expect(screen(wrapper).title).toBe('UPDATING...')
      // The same progress screen, not a new one to be said again.
      expect(wrapper.find('main').element).toBe(main)
    }
    await vi.advanceTimersByTimeAsync(1)
    expect(screen(wrapper).title).toBe(title)
    expect(wrapper.find('.loader').exists()).toBe(false)
  })

  it.each([
    [UpdateStatus.Successful, { title: 'UPDATE SUCCESSFUL', left: 'UPDATE ANOTHER SPEAKER', right: 'CLOSE', picture: '/images/K7R_SMILEY_GOLD.png' }, 'This application can be closed.'],
    [UpdateStatus.Failed, { title: 'SOMETHING WENT WRONG...', left: 'CLOSE', right: 'START AGAIN', picture: '/images/Warning.svg' }, 'Please restart the update process.'],
    [UpdateStatus.None, { title: 'SOMETHING WENT WRONG...', left: 'CLOSE', right: 'START AGAIN', picture: '/images/Warning.svg' }, 'Please restart the update process.'],
  ])('status %i shows its result screen', (status, expected, body) => {
    useDeviceStore().updateStatus = status
    const wrapper = mountView(UpdateView)
    expect(screen(wrapper)).toEqual(expected)
    expect(wrapper.find('.result-body').text()).toBe(body)
    expect(wrapper.find('.result-link').exists()).toBe(status === UpdateStatus.Successful)
  })

  it('the success screen links to the user manual in a new window, and labels its right button "CLOSE "', () => {
    useDeviceStore().updateStatus = UpdateStatus.Successful
    const wrapper = mountView(UpdateView)
    const link = wrapper.find('.result-link a')
    expect(link.text()).toBe('Refer to the user manual for details on the new functionality.')
    expect(link.attributes()).toMatchObject({ target: '_blank', draggable: 'false' })
    expect(link.attributes('href')).toMatch(/^https:\/\/[^/]+\/en\/k7r-user-manual\/$/)
    expect(wrapper.find('#button_right').element.textContent).toBe('CLOSE ')
    expect(wrapper.find('img.screen-image').attributes('srcset')).toBe('/images/K7R_SMILEY_GOLD@2x.png 2x')
  })

  it.each([
    [UpdateStatus.Successful, '#button_left', 'restart'],
    [UpdateStatus.Successful, '#button_right', 'close'],
    [UpdateStatus.Failed, '#button_left', 'close'],
    [UpdateStatus.Failed, '#button_right', 'restart'],
  ])('status %i: %s logs the click and raises %s', async (status, button, action) => {
    useDeviceStore().updateStatus = status
    const wrapper = mountView(UpdateView)
    await press(wrapper, button)
    expect(console.log).toHaveBeenCalledWith('Button Clicked')
    expect(wrapper.emitted('action')).toEqual([[action]])
  })
})
