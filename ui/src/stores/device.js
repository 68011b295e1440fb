import { defineStore } from 'pinia'
import { invoke, listen } from '../bridge.js'

// The update as the page sees it.
export const UpdateStatus = Object.freeze({
  None: 0,
  InProgress: 1,
  Failed: 2,
  Successful: 3,
})

// The shell event by which a running update tells how far it is: a whole percentage.
export const UPDATE_PROGRESS_EVENT = 'update-progress'

const isPercent = (value) => Number.isInteger(value) && value >= 0 && value <= 100

export const useDeviceStore = defineStore('device', {
  state: () => ({
    // Names of the detected speakers, in the order the native side listed them.
    devices: [],
    updateStatus: UpdateStatus.None,
    // How many detections have settled: each one is shown as a new screen.
    detections: 0,
    // The running update's percentage, once the native side has told it; null before.
    progress: null,
  }),
  actions: {
    // Always resolves: a failed detection leaves an empty list.
    async detect() {
      console.log('Detecting device...')
      try {
        this.devices = await invoke('detect')
      } catch {
        this.devices = []
      }
      this.detections += 1
    },
    // Marks the update as running before the command leaves, and does not wait for it.
    // Follows the update's progress events until the command settles.
    update() {
      this.updateStatus = UpdateStatus.InProgress
      this.progress = null
      const listening = Promise.resolve(
        listen(UPDATE_PROGRESS_EVENT, ({ payload }) => {
          if (this.updateStatus === UpdateStatus.InProgress && isPercent(payload)) this.progress = payload
        }),
      ).catch(() => null)
      invoke('update')
        .then(
          () => {
            this.updateStatus = UpdateStatus.Successful
          },
          () => {
            this.updateStatus = UpdateStatus.Failed
          },
        )
        .finally(async () => (await listening)?.())
    },
  },
})
