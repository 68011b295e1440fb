import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { invoke, listen } from '../../src/bridge.js'
import { UpdateStatus, useDeviceStore } from '../../src/stores/device.js'
import { useConfigStore } from '../../src/stores/config.js'

vi.mock('../../src/bridge.js', () => ({ invoke: vi.fn(), exitProcess: vi.fn(), listen: vi.fn() }))

const settle = () => new Promise((resolve) => setTimeout(resolve))

beforeEach(() => {
  setActivePinia(createPinia())
  vi.mocked(invoke).mockReset()
  vi.spyOn(console, 'log').mockImplementation(() => {})
})

describe('device store', () => {
  it('detect replaces the list with what the native side returned, in order', async () => {
    const device = useDeviceStore()
    device.devices = ['stale']
    invoke.mockResolvedValueOnce(['first', 'second'])
    await device.detect()
    expect(invoke).toHaveBeenCalledWith('detect')
    expect(device.devices).toEqual(['first', 'second'])
    expect(console.log).toHaveBeenCalledWith('Detecting device...')
  })

  it('a failed detect empties the list and still resolves', async () => {
    const device = useDeviceStore()
    device.devices = ['stale']
    invoke.mockRejectedValueOnce('No device found')
    await expect(device.detect()).resolves.toBeUndefined()
    expect(device.devices).toEqual([])
  })

  it.each([
    ['succeeds', () => Promise.resolve(null), UpdateStatus.Successful],
    ['fails', () => Promise.reject('Update process failed'), UpdateStatus.Failed],
  ])('update is InProgress before the command leaves, then follows it when it %s', async (_, reply, final) => {
    const device = useDeviceStore()
    let statusWhenSent
    invoke.mockImplementationOnce(() => {
      statusWhenSent = device.updateStatus
      return reply()
    })
    expect(device.update()).toBeUndefined() // does not wait
    expect(invoke).toHaveBeenCalledWith('update')
    expect(statusWhenSent).toBe(UpdateStatus.InProgress)
    expect(device.updateStatus).toBe(UpdateStatus.InProgress)
    await settle()
    expect(device.updateStatus).toBe(final)
  })

  it('follows the progress events of its own update only, whole percentages only, until it settles', async () => {
    const device = useDeviceStore()
    let handler
    const stop = vi.fn()
    vi.mocked(listen).mockImplementationOnce((event, h) => {
      expect(event).toBe('update-progress')
      handler = h
      return Promise.resolve(stop)
    })
    let finish
    invoke.mockImplementationOnce(() => new Promise((resolve) => (finish = resolve)))
    device.progress = 80 // from an earlier update
    device.update()
    expect(device.progress).toBeNull()
    const heard = []
    for (const payload of [3, 12.5, '40', -1, 101, null, 41]) {
      handler({ event: 'update-progress', payload })
      heard.push(device.progress)
    }
    expect(heard).toEqual([3, 3, 3, 3, 3, 3, 41])
    finish(null)
    await settle()
    expect(stop).toHaveBeenCalledOnce()
    handler({ event: 'update-progress', payload: 99 }) // a late event after the result
    expect(device.progress).toBe(41)
    expect(device.updateStatus).toBe(UpdateStatus.Successful)
  })

  // What a page that loaded again while an update ran (its reply gone with the old page), or
  // after one ended, is told, and what it shows then.
  it.each([
    ['a fresh page, an update running', UpdateStatus.None, { status: 'running', progress: 37 }, UpdateStatus.InProgress, 37, 1],
    ['a fresh page, an update that succeeded', UpdateStatus.None, { status: 'succeeded' }, UpdateStatus.Successful, null, 1],
    ['a fresh page, an update that failed', UpdateStatus.None, { status: 'failed' }, UpdateStatus.Failed, null, 1],
    ['its own update ends', UpdateStatus.InProgress, { status: 'failed' }, UpdateStatus.Failed, null, 1],
    ['its own update, further on', UpdateStatus.InProgress, { status: 'running', progress: 60 }, UpdateStatus.InProgress, 60, 0],
    ['a result shown already', UpdateStatus.Successful, { status: 'failed' }, UpdateStatus.Successful, null, 0],
    ['nothing to tell', UpdateStatus.None, null, UpdateStatus.None, null, 0],
    ['an unknown state', UpdateStatus.None, { status: 'paused' }, UpdateStatus.None, null, 0],
  ])('restores the update state: %s', (_, before, told, status, progress, restorations) => {
    const device = useDeviceStore()
    vi.mocked(listen).mockReturnValue(Promise.resolve(() => {}))
    device.updateStatus = before
    device.restore(told)
    expect(device.updateStatus).toBe(status)
    expect(device.progress).toBe(progress)
    expect(device.restorations).toBe(restorations)
  })

  it('a page restored to a running update follows its progress until its result', async () => {
    const device = useDeviceStore()
    const handlers = new Map()
    const stop = vi.fn()
    vi.mocked(listen).mockImplementation((event, h) => {
      handlers.set(event, h)
      return Promise.resolve(stop)
    })
    await device.followUpdateState()
    handlers.get('update-state')({ event: 'update-state', payload: { status: 'running', progress: 5 } })
    handlers.get('update-progress')({ event: 'update-progress', payload: 6 })
    expect(device.progress).toBe(6)
    handlers.get('update-state')({ event: 'update-state', payload: { status: 'succeeded' } })
    await settle()
    expect(stop).toHaveBeenCalledOnce()
    expect(device.updateStatus).toBe(UpdateStatus.Successful)
  })

  it('counts settled detections, failed ones too: each result is a new screen', async () => {
    const device = useDeviceStore()
    invoke.mockResolvedValueOnce(['a', 'b']).mockRejectedValueOnce('No device found')
    await device.detect()
    await device.detect()
    expect(device.detections).toBe(2)
  })
})

describe('config store', () => {
  it('load keeps the version text, or "0.0.0" when get_version fails', async () => {
    const config = useConfigStore()
    invoke.mockResolvedValueOnce('1.0.0 (13308438327.26)')
    config.load()
    expect(config.version).toBe('')
    await settle()
    expect(invoke).toHaveBeenCalledWith('get_version')
    expect(config.version).toBe('1.0.0 (13308438327.26)')

    invoke.mockRejectedValueOnce('command get_version not found')
    config.load()
    await settle()
    expect(config.version).toBe('0.0.0')
  })
})
