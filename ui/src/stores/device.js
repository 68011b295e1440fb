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

// The shell event by which a page that has (re)loaded learns the update's state, and every
// page learns that an update has ended: { status: 'running', progress }, { status: 'succeeded' }
// or { status: 'failed' }. A page whose engine process was lost loads again while the update
// goes on, and the update's reply went with the old page: this brings it back to where the
// update is.
export const UPDATE_STATE_EVENT = 'update-state'

const isPercent = (value) => Number.isInteger(value) && value >= 0 && value <= 100

// Stops following the progress of an update this page did not start (it loaded meanwhile).
let stopRestoredProgress = null

export const useDeviceStore = defineStore('device', {
  state: () => ({
    // Names of the detected speakers, in the order the native side listed them.
    devices: [],
    updateStatus: UpdateStatus.None,
    // How many detections have settled: each one is shown as a new screen.
    detections: 0,
    // The running update's percentage, once the native side has told it; null before.
    progress: null,
    // How often the update's state was brought back from the native side: each time the
    // update's screen is the one to show.
    restorations: 0,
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
      const stopFollowing = this.followProgress()
      invoke('update')
        .then(
          () => {
            this.updateStatus = UpdateStatus.Successful
          },
          () => {
            this.updateStatus = UpdateStatus.Failed
          },
        )
        .finally(stopFollowing)
    },
    // Listens for the update's state for the page's whole life; resolves with a function that
    // stops listening.
    followUpdateState() {
      return Promise.resolve(listen(UPDATE_STATE_EVENT, ({ payload }) => this.restore(payload))).catch(
        () => () => {},
      )
    },
    // Takes the update's state as the native side tells it. A running update is shown with its
    // progress (and followed from here on); an ended one with its result, unless the page shows
    // a result already.
    restore(state) {
      if (state === null || typeof state !== 'object') return
      switch (state.status) {
        case 'running':
          if (this.updateStatus !== UpdateStatus.InProgress) {
            this.updateStatus = UpdateStatus.InProgress
            this.progress = null
            this.followRestoredProgress()
            this.restorations += 1
          }
          if (isPercent(state.progress) && state.progress > (this.progress ?? 0)) this.progress = state.progress
          break
        case 'succeeded':
        case 'failed':
          stopRestoredProgress?.()
          stopRestoredProgress = null
          if (this.updateStatus === UpdateStatus.InProgress || this.updateStatus === UpdateStatus.None) {
            this.updateStatus = state.status === 'succeeded' ? UpdateStatus.Successful : UpdateStatus.Failed
            this.restorations += 1
          }
          break
      }
    },
    followRestoredProgress() {
      stopRestoredProgress?.()
      stopRestoredProgress = this.followProgress()
    },
    // Takes the update's progress events while the update is shown running; returns a function
    // that stops listening.
    followProgress() {
      const listening = Promise.resolve(
        listen(UPDATE_PROGRESS_EVENT, ({ payload }) => {
          if (this.updateStatus === UpdateStatus.InProgress && isPercent(payload)) this.progress = payload
        }),
      ).catch(() => null)
      return async () => (await listening)?.()
    },
  },
})
