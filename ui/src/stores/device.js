import { defineStore } from 'pinia'
import { invoke } from '../bridge.js'

// The update as the page sees it.
export const UpdateStatus = Object.freeze({
  None: 0,
  InProgress: 1,
  Failed: 2,
  Successful: 3,
})

export const useDeviceStore = defineStore('device', {
  state: () => ({
    // Names of the detected speakers, in the order the native side listed them.
    devices: [],
    updateStatus: UpdateStatus.None,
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
    },
    // Marks the update as running before the command leaves, and does not wait for it.
    update() {
      this.updateStatus = UpdateStatus.InProgress
      invoke('update').then(
        () => {
          this.updateStatus = UpdateStatus.Successful
        },
        () => {
          this.updateStatus = UpdateStatus.Failed
        },
      )
    },
  },
})
